// The walk's floor connection loop, for FloorServer: it answers every ListDir
// (code 1) whose payload is "DIR/*" with the floor's records of DIR, built in one
// buffer behind their length prefix and sent with one send. Any other frame ends
// the connection: the floor knows this one request only.
#pragma once

namespace orvane::bench {

void ServeListings(int fd);

}  // namespace orvane::bench
