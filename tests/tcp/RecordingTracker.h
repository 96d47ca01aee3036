// A tracker that records every event, for the tracker and capture tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tcp/TcpTracker.h"

namespace lt::test {

class RecordingTracker : public TcpTracker {
public:
    struct Event {
        char kind;  // 'O' open, 'D' data, 'G' gap, 'C' close
        int conn;
        int dir;
        std::string bytes;
        double time;
    };

    std::vector<Event> events;
    std::string stream[2];  // delivered bytes per direction, all connections together

    void OnOpen(TcpConn& c) override { events.push_back({'O', c.id, -1, {}, c.firstTime}); }
    void OnData(TcpConn& c, int dir, const std::uint8_t* data, std::uint32_t len, double time) override {
        std::string b(reinterpret_cast<const char*>(data), len);
        stream[dir] += b;
        events.push_back({'D', c.id, dir, std::move(b), time});
    }
    void OnGap(TcpConn& c, int dir) override { events.push_back({'G', c.id, dir, {}, 0}); }
    void OnClose(TcpConn& c, double time) override { events.push_back({'C', c.id, -1, {}, time}); }

    // No other thread holds the tracker's lock now.
    bool LockFree() const {
        if (!lock.try_lock()) return false;
        lock.unlock();
        return true;
    }

    // "O1 D1:0:abc G1:1 C1" style summary of the events.
    std::string Trace() const {
        std::string t;
        for (const Event& e : events) {
            if (!t.empty()) t += ' ';
            t += e.kind;
            t += std::to_string(e.conn);
            if (e.kind == 'D') t += ":" + std::to_string(e.dir) + ":" + e.bytes;
            if (e.kind == 'G') t += ":" + std::to_string(e.dir);
        }
        return t;
    }
};

}  // namespace lt::test
