// The viewer reads its samples between our calls, and a read can block for
// good (a FIFO that stops delivering). Meanwhile nobody looks at the window:
// its close would wait for data. So a watcher looks at the window's events
// when the viewer has been away that long, and ends the run on a close. SDL
// is used by one thread at a time: ours hold sdl_in_use throughout.
#include "display/window/watcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "display/posix/clock.h"

namespace {

constexpr int stalled_after_ms = 100;
constexpr auto watch_every = std::chrono::milliseconds(50);
std::mutex sdl_in_use;
std::atomic<long> away_since{0};
// The watcher sleeps for good while the viewer is in one of our calls (its
// key wait above all): no wake-ups while it waits for a key.
// Never destroyed: the run ends by exit() from any thread, and destroying a
// condition variable that the watcher waits on would wait for it forever.
std::mutex& away_state = *new std::mutex;
std::condition_variable& away_changed = *new std::condition_variable;
bool viewer_away;

void set_viewer_away(bool away)
{
    {
        const std::lock_guard<std::mutex> lock(away_state);
        viewer_away = away;
    }
    if (away) {
        away_changed.notify_one();
    }
}

void watch_while_away()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(away_state);
            away_changed.wait(lock, [] { return viewer_away; });
        }
        std::this_thread::sleep_for(watch_every);
        if (!sdl_in_use.try_lock()) {
            continue;  // the viewer is in a wait of its own, or drawing
        }
        if (!window_shown()) {
            sdl_in_use.unlock();
            return;
        }
        if (monotonic_ms() - away_since >= stalled_after_ms && window_close_queued()) {
            // The run's end as a close in a key wait gives it: the window
            // gone, the terminal put back (at exit), status 0.
            window_shut();
            std::exit(0);
        }
        sdl_in_use.unlock();
    }
}

}  // namespace

void watcher_enter()
{
    set_viewer_away(false);
    sdl_in_use.lock();
}

void watcher_leave()
{
    away_since = monotonic_ms();
    sdl_in_use.unlock();
    set_viewer_away(true);
}

void watcher_start()
{
    std::thread(watch_while_away).detach();
}
