// Who is on the other end of a call to the agent's SensorDataSource server.
// The server takes its connections itself and hands each to gRPC by its
// descriptor (UnixSocketAcceptor), so gRPC names the peer "fd:<number>";
// the kernel's SO_PEERCRED of that socket is the process that connected.
//
// Threads: any; the descriptor stays open while a call on it runs.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>

namespace tessaro_sensor_agent {

// The credentials of the peer that gRPC names `peer`, or nothing when the
// peer is not a connection of this process that the kernel can name.
std::optional<ucred> GetPeerCredentials(const std::string& peer);

// Called by the thread that accepted a connection, before it hands the
// descriptor to gRPC: orders the socket's creation before every later
// GetPeerCredentials of it on gRPC's threads, also for ThreadSanitizer,
// which cannot see the order that gRPC's own (uninstrumented) hand-over
// gives.
void PublishAcceptedSocket();

}  // namespace tessaro_sensor_agent
