#pragma once

#include <QString>
#include <QThread>

// One probe of one of a host's own addresses while a channel is relayed: it connects to
// the address, sends greeting 7, 2, mode 22 and a message naming the viewer and the
// probed address, waits a little so the host can read it, and ends. Nothing is read;
// every failure simply ends the probe. The socket is the thread's own.
class TCheckDirectIpThread : public QThread {
    Q_OBJECT
public:
    TCheckDirectIpThread(const QString &ip, const QString &viewerId, int port, QObject *parent = nullptr);
    ~TCheckDirectIpThread() override;

    // What goes to the probed address: the greeting, the probe mode and the message (its byte
    // form with a big-endian int32 length in front). Empty when the message cannot be built.
    static QByteArray probeBytes(const QString &viewerId, const QString &ip);

    QString fIp;
    QString fViewerId;
    qint32 fPort = 5650;

    // Time-outs in ms.
    int fConnectTimeout = 1500;
    int fReadTimeout = 2000;
    int fLingerMs = 500; // after the message was posted, before the socket closes

protected:
    void run() override;
};
