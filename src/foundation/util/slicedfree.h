#pragma once
// Large hash containers emptied a few entries at a time on the thread that filled them.
//
// Freeing a hash of a hundred thousand entries holds a thread for tens of milliseconds, and
// handing it to another thread is worse: the allocator then takes the owner's arena lock for
// every entry, and the owner waits on it. So a job that keeps large containers aside while it
// works puts them here when it is done with them and frees them in its later slices. What the
// slices free is merged by the allocator as it goes (HeapTidy::putTogether), not all at once
// when the container's own table goes last.
#include "foundation/util/heaptidy.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class TSlicedFree {
public:
    // Takes the container's entries (the container is left empty). Small ones go at once.
    template <class C> void add(C &aContainer) {
        if (aContainer.size() < SmallSize) {
            aContainer.clear();
            return;
        }
        auto held = std::make_shared<C>(std::move(aContainer));
        aContainer = C();
        auto next = std::make_shared<typename C::iterator>(held->begin());
        fJobs.push_back([held, next](int &aCount) {
            // Erasing at a kept iterator: a hash's begin() looks through every empty bucket
            // before the first entry, so erasing at begin() again and again would be quadratic.
            for (; aCount > 0 && *next != held->end(); --aCount)
                *next = held->erase(*next);
            return *next == held->end();
        });
    }

    // Frees up to aCount entries; true once nothing is left.
    bool freeSome(int aCount) {
        while (!fJobs.empty()) {
            const int before = aCount;
            const bool done = fJobs.back()(aCount);
            fSinceTidy += before - aCount;
            // Before a container's table goes: freeing it would merge every entry freed so far.
            if (done || fSinceTidy >= EntriesPerTidy) {
                HeapTidy::putTogether();
                fSinceTidy = 0;
            }
            if (!done)
                return false;
            fJobs.pop_back();
        }
        return true;
    }

    bool empty() const { return fJobs.empty(); }

private:
    static constexpr int SmallSize = 4096;
    static constexpr int EntriesPerTidy = 1024;
    std::vector<std::function<bool(int &)>> fJobs;
    int fSinceTidy = 0;
};
