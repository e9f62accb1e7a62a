#pragma once

#include "foundation/net/endreport.h"

#include <QString>
#include <QThread>

// One probe of one of a host's own addresses while a channel is relayed: it connects to
// the address, sends greeting 7, 2, mode 22 and a message naming the viewer and the
// probed address, waits a little so the host can read it, and ends. Nothing is read;
// every failure simply ends the probe. The socket is the thread's own.
class TCheckDirectIpThread : public QThread {
    Q_OBJECT
public:
    // How a probe ended (fEnd).
    enum EndCode {
        Sent = 0,           // the message went out
        WriteFailed = 10,   // connected, but the greeting or message could not be written
        CannotConnect = 70, // no connection within fConnectTimeout (or no usable address)
        Stopped = 1         // asked to stop before the message went out
    };

    TCheckDirectIpThread(const QString &ip, const QString &viewerId, int port, QObject *parent = nullptr);
    // Asks the probe to stop and waits for it (returns within about 100 ms).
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

    // Set once when run() ends; read by anyone, usually after the thread finished.
    TEndReport fEnd;

protected:
    void run() override;

private:
    int probe();
};
