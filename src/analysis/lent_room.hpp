#pragma once

#include <memory>

namespace tavrolin::analysis {

// Each thread's one `Room`, lent to one holder at a time and kept between
// holders, so work repeated on a thread reuses its room and allocates none;
// a holder that finds it lent (work started inside other work on the same
// thread) makes a room of its own.
template <class Room>
class LentRoom {
public:
    LentRoom() {
        if (taken_) {
            own_ = std::make_unique<Room>();
        } else {
            taken_ = true;
        }
    }
    LentRoom(const LentRoom&) = delete;
    LentRoom& operator=(const LentRoom&) = delete;
    ~LentRoom() {
        if (!own_) taken_ = false;
    }

    Room& room() { return own_ ? *own_ : kept(); }

private:
    static Room& kept() {
        thread_local Room room;
        return room;
    }
    static inline thread_local bool taken_ = false;
    std::unique_ptr<Room> own_;
};

}  // namespace tavrolin::analysis
