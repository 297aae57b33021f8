#pragma once
// The loopback address at a port, for the tests' own listeners and clients.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace orvex::testing_support {

inline sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace orvex::testing_support
