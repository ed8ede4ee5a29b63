#pragma once
// The tunnels whose threads still run, process-wide. A quit ends the process without unwinding,
// while windows may still hold their connections (or be letting them go on the task pool, or
// running a query on a copy): the exit closes every tunnel here, whoever holds its handles.

#include <chrono>

namespace morvik::ssh {

// Asks every running tunnel to close (close_signal sent, the session disconnected with
// "Disconnected by User", the listener released) and waits until their threads have ended, at
// most `patience`. True when all of them ended in time. A tunnel closes once, however often this
// is called and whatever copies of its handle are released later. Any thread.
bool close_all_tunnels(std::chrono::milliseconds patience);

}  // namespace morvik::ssh
