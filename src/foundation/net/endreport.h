#pragma once

#include <atomic>

// How a conversation thread ended: the code its protocol gives the first failure, or 0
// for a normal end. The thread sets it once (the first end wins, so a failure is never
// overwritten by the clean-up that follows it); whoever started the thread reads it from
// any thread, usually after the thread finished.
class TEndReport {
public:
    static constexpr int Running = -1;

    // Sets the code unless one is set already; true when this call set it.
    bool end(int code) {
        int expected = Running;
        return fCode.compare_exchange_strong(expected, code);
    }
    // Running until end() was called.
    int code() const { return fCode.load(); }
    bool ended() const { return fCode.load() != Running; }
    bool endedNormally() const { return fCode.load() == 0; }
    // The failure code so far: 0 while running and after a normal end.
    int error() const {
        const int code = fCode.load();
        return code == Running ? 0 : code;
    }
    // Reads as error(), for threads whose callers test their code as a plain number.
    operator int() const { return error(); }
    // For a thread object that is run again.
    void reset() { fCode.store(Running); }

private:
    std::atomic<int> fCode{Running};
};
