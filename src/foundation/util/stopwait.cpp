#include "foundation/util/stopwait.h"

#include <QElapsedTimer>
#include <QThread>

bool TStopWait::pause(int ms, const std::function<bool()> &stop) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (stop())
            return false;
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            return true;
        QThread::msleep(quint64(qMin<qint64>(left, StepMs)));
    }
}
