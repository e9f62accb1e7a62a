<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>MainWindow</name>
    <message>
        <source>&amp;About Lumeral...</source>
        <translation>&amp;About KVZ...</translation>
    </message>
    <message>
        <source>About Lumeral</source>
        <translation>About KVZ</translation>
    </message>
    <message>
        <source>MainWindow</source>
        <translation>KVZ Viewer</translation>
    </message>
</context>
<context>
    <name>TAboutForm</name>
    <message>
        <source>&lt;h1&gt;Lumeral - Viewer&lt;/h1&gt;</source>
        <translation>&lt;h1&gt;KVZ - Viewer&lt;/h1&gt;</translation>
    </message>
    <message>
        <source>About Lumeral: Viewer</source>
        <translation>About KVZ: Viewer</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message numerus="yes">
        <source>%n new address book(s) available</source>
        <translation>
            <numerusform>A new address book is available</numerusform>
            <numerusform>%n new address books are available</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n new synced address book(s) available to you on the server. What would you like to do?</source>
        <translation>
            <numerusform>A new synced address book is available to you on the server. What would you like to do?</numerusform>
            <numerusform>%n new synced address books are available to you on the server. What would you like to do?</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TConnectionPropertiesForm</name>
    <message>
        <source>Lumeral security</source>
        <translation>KVZ security</translation>
    </message>
    <message numerus="yes">
        <source>Properties: folder &quot;%1&quot; - %n connection(s)</source>
        <translation>
            <numerusform>Properties: folder &quot;%1&quot; - %n connection</numerusform>
            <numerusform>Properties: folder &quot;%1&quot; - %n connections</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Properties: %1 folders - %n connection(s)</source>
        <translation>
            <numerusform>Properties: %1 folders - %n connection</numerusform>
            <numerusform>Properties: %1 folders - %n connections</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TRemoteScreenForm</name>
    <message>
        <source>MainWindow</source>
        <translation>KVZ Viewer</translation>
    </message>
</context>
</TS>
