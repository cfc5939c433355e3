// ServerLobby: serves the peers of a listening TCP server stream several at
// a time, each on a thread of its own and within a time limit, so that a
// peer that connects and says nothing, or connects again and again, keeps
// nobody else waiting. The engine connection runs its peers' logins here
// until the first good one wins; the command port serves every client here.
// A claim of kFirstWins closes the listener at once: who comes after it is
// refused, as while a single peer is served.
//
// Two ways to end a peer's turn: kFirstWins, where the first peer whose
// work claims it wins, every other peer is dropped and run hands the
// winner's stream over (the engine connection); kEachInTurn, where every
// peer that claims is handed, one after the other, to a handler on run's
// own thread while the lobby goes on serving the others (the command port,
// whose commands run on the loop's thread, one at a time).
//
// The listening stream stays open while the lobby runs (the stream's listen
// and acceptPeer, socket_stream.h); each accepted socket is taken over by a
// new stream made from the same connection string (adoptPeer, which also
// sets up TLS). At most maxPeers peers are served at once: when the lobby
// is full, the peer that has been silent longest (that has not shown it
// talks, progressed) is dropped for the next newcomer once it has had
// kGraceMs; until then, or when every peer talks, newcomers wait in the
// listener's queue. A peer still being served when its time is up is
// dropped.
//
// Threads: run is called by one thread and blocks; stop, claim and
// progressed may be called from any thread (the work calls claim and
// progressed for its own peer). The work runs on the peer's thread and must
// not throw (anything it throws is caught and the peer dropped). Nothing
// here logs: what went wrong with a peer is the work's to report.
#ifndef RVTX_SERVER_LOBBY_H
#define RVTX_SERVER_LOBBY_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

class SocketStream;
class StreamInterface;

class ServerLobby {
 public:
  // What the work made of its peer.
  enum Outcome {
    kDone,  // the peer is finished with and goes
    kWon,   // the peer won (after claim): run hands its stream over and ends
  };
  // How a claim ends a peer's turn (see the top of this file).
  enum Mode { kFirstWins, kEachInTurn };
  // One peer, as the work sees it.
  struct Peer;
  // kEachInTurn: what run does with a peer that claimed, on its own thread:
  // the peer's stream (still connected; closed and released afterwards) and
  // the value the work kept for it.
  typedef std::function<void(StreamInterface* stream, int kept)> InTurn;
  // The work on one peer: its stream (connected when adopted is 0; else
  // adopted is the code of the failed take-over, a TLS handshake say, and
  // the stream is not connected).
  typedef std::function<Outcome(StreamInterface* stream, int adopted, Peer& peer)> Work;

  // Default limits.
  static constexpr int kDefaultMaxPeers = 16;
  // How long a new peer may stay silent before it may be dropped to make
  // room for another.
  static constexpr int kGraceMs = 1000;

  // listening: a TCP server SocketStream, initialised, not owned;
  // connectionString: the string it was made from (each peer's stream is
  // made from it); peerTimeMs: the time a peer is served before it is
  // dropped.
  ServerLobby(SocketStream* listening, const char* connectionString, int peerTimeMs,
              int maxPeers = kDefaultMaxPeers, Mode mode = kFirstWins);
  // Stops and waits for every peer's thread.
  ~ServerLobby();
  ServerLobby(const ServerLobby&) = delete;
  ServerLobby& operator=(const ServerLobby&) = delete;

  // Listens and serves peers until stop(), stopRequested() holding (asked
  // after listening and after each wake-up), a disconnect of the listening
  // stream from elsewhere, or a work that returns kWon. Returns the winner's
  // stream (the caller owns it; release with StreamInterface_destroy), else
  // null; every other peer is dropped and its thread joined before it
  // returns, and the listener is closed. A failure to listen (address in
  // use, say) is returned in listenError with null; other accept failures
  // are retried after a pause that grows to a second.
  // kEachInTurn hands each claimed peer to inTurn instead and returns null
  // once stopped.
  StreamInterface* run(const Work& work, const std::function<bool()>& stopRequested,
                       int& listenError, const InTurn& inTurn = nullptr);
  // Ends run soon; any thread.
  void stop();

  // For the work: kFirstWins makes its peer the winner when no other peer
  // won before (true), and drops every other peer; false when another was
  // first. kEachInTurn queues the peer for its turn (true; false once the
  // lobby stops).
  bool claim(Peer& peer);
  // For the work: a value handed to inTurn with the peer.
  void keep(Peer& peer, int value);
  // For the work: its peer has shown that it talks (its first message
  // came), so it is not dropped to make room for a newcomer.
  void progressed(Peer& peer);

 private:
  using Clock = std::chrono::steady_clock;

  void serve(Peer& peer, const Work& work);
  void reap(std::list<std::unique_ptr<Peer>>& finished, std::list<std::unique_ptr<Peer>>& turns);
  bool room(Clock::time_point now, Clock::time_point* retry);
  int waitMs();
  int waitMsLocked();
  void dropAll();

  SocketStream* listening;            // not owned
  std::string connectionString;
  int peerTimeMs;
  int maxPeers;
  Mode mode;

  mutable std::mutex gate;            // guards everything below
  std::condition_variable changed;    // a peer finished, or stop: with gate
  std::list<std::unique_ptr<Peer>> peers;
  Peer* winner;
  bool stopped;
};

#endif
