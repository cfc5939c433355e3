// One engine connection over loopback for the tests and the benchmark: the
// loader's Connection (listening, then accepting) and the engine peer
// connected to it.
#ifndef RVTX_TESTS_ENGINE_CONNECTION_H
#define RVTX_TESTS_ENGINE_CONNECTION_H

#include <string>
#include <thread>

#include "enginepeer/peer.h"
#include "rvtx/connection.h"
#include "vantix/error_code.h"

namespace rvtxtest {

// The loader's connection string for a loopback port.
inline std::string loopbackConnectionString(int port) {
  return "address=127.0.0.1 port=" + std::to_string(port);
}

// Runs conn.connect() on a thread of its own while the peer connects with
// options; "" when both ends are connected, else what failed.
inline std::string connectEngine(Connection& conn, enginepeer::PeerConnection& peer,
                                 const enginepeer::PeerOptions& options) {
  std::string failure;
  std::thread loaderSide([&] {
    try {
      conn.connect();
    } catch (runtime_error_code& e) {
      failure = e.what();
    }
  });
  enginepeer::Status s = peer.connect(options);
  loaderSide.join();
  if (!s.ok()) return "peer: " + s.toString();
  if (!failure.empty()) return "connect: " + failure;
  return std::string();
}

}  // namespace rvtxtest

#endif
