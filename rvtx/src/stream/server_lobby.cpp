// ServerLobby: the accept loop with its peers, their threads and their time
// limits.
#include "rvtx/server_lobby.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "rvtx/socket_stream.h"
#include "rvtx/stream_interface.h"

struct ServerLobby::Peer {
  StreamHolder stream;                // the peer's own stream
  std::thread thread;                 // serves it
  ServerLobby::Clock::time_point since;     // accepted
  ServerLobby::Clock::time_point deadline;  // dropped when still served then
  std::atomic<bool> finished{false};  // the thread is done with it
  int adopted = 0;                    // result of the take-over (the peer's thread)
  int kept = 0;                       // under gate: keep
  bool talked = false;                // under gate: progressed
  bool claimed = false;               // under gate: kEachInTurn, waits for its turn
  bool dropped = false;               // under gate: disconnected by the lobby
};

namespace {

// Pauses after an accept that failed (out of descriptors, say): from 10 ms
// up to a second, so that a failure that lasts costs no CPU.
const int kFirstPauseMs = 10;
const int kLongestPauseMs = 1000;

}  // namespace

ServerLobby::ServerLobby(SocketStream* l, const char* connStr, int timeMs, int most, Mode m)
    : listening(l),
      connectionString(connStr ? connStr : ""),
      peerTimeMs(timeMs > 0 ? timeMs : 1),
      maxPeers(most > 0 ? most : 1),
      mode(m),
      winner(nullptr),
      stopped(false) {}

ServerLobby::~ServerLobby() {
  stop();
  dropAll();
}

void ServerLobby::stop() {
  {
    std::lock_guard<std::mutex> lock(gate);
    stopped = true;
  }
  changed.notify_all();
  // Wakes the accept; disconnect waits only for calls on this stream.
  listening->disconnect();
}

bool ServerLobby::claim(Peer& peer) {
  std::lock_guard<std::mutex> lock(gate);
  if (stopped || peer.dropped) return false;
  if (mode == kEachInTurn) {
    peer.claimed = true;
    return true;
  }
  if (winner != nullptr) return false;
  winner = &peer;
  for (auto& other : peers) {
    if (other.get() != &peer && !other->dropped) {
      other->dropped = true;
      other->stream->disconnect();
    }
  }
  // No peer is taken any more: the listener closes now, so that one who
  // comes meanwhile is refused (and tries again) rather than accepted and
  // dropped. (This wakes run's accept, which then waits for the winner.)
  listening->disconnect();
  return true;
}

void ServerLobby::keep(Peer& peer, int value) {
  std::lock_guard<std::mutex> lock(gate);
  peer.kept = value;
}

void ServerLobby::progressed(Peer& peer) {
  std::lock_guard<std::mutex> lock(gate);
  peer.talked = true;
}

// The thread of one peer. The stream of a winner, or of a peer that waits
// for its turn, stays connected for run; every other peer's stream is
// closed as soon as its work ends.
void ServerLobby::serve(Peer& peer, const Work& work) {
  Outcome outcome = kDone;
  SocketStream* s = static_cast<SocketStream*>(peer.stream.get());
  try {
    outcome = work(s, peer.adopted, peer);
  } catch (...) {
    outcome = kDone;
  }
  bool kept;
  {
    std::lock_guard<std::mutex> lock(gate);
    if (mode == kEachInTurn) {
      kept = outcome == kWon && peer.claimed && !peer.dropped;
      peer.claimed = kept;
    } else {
      kept = outcome == kWon && winner == &peer;
      if (!kept && winner == &peer) winner = nullptr;
    }
  }
  if (!kept) s->disconnect();
  {
    std::lock_guard<std::mutex> lock(gate);
    peer.finished.store(true);
  }
  changed.notify_all();
  // A turn wakes run's accept (a winner closed the listener when it won).
  if (kept && mode == kEachInTurn) listening->nudge();
}

// Takes finished peers off the list: those done with (joined outside the
// gate by the caller) and those waiting for their turn; the winner stays,
// for run to hand over.
void ServerLobby::reap(std::list<std::unique_ptr<Peer>>& finished,
                       std::list<std::unique_ptr<Peer>>& turns) {
  std::lock_guard<std::mutex> lock(gate);
  for (auto it = peers.begin(); it != peers.end();) {
    if ((*it)->finished.load() && it->get() != winner) {
      ((*it)->claimed && !(*it)->dropped && !stopped ? turns : finished).push_back(std::move(*it));
      it = peers.erase(it);
    } else {
      ++it;
    }
  }
}

// Under gate: whether one more peer can be taken now. When the lobby is
// full, the peer that has been silent longest is dropped for it, provided
// it had kGraceMs to show it talks: a newcomer keeps its chance however
// many come after it. Otherwise (every peer talks, or is new, or too many
// dropped ones still finish) there is no room until one goes: *retry then
// says when to look again (or stays far off while only a peer's end can
// make room).
bool ServerLobby::room(Clock::time_point now, Clock::time_point* retry) {
  *retry = Clock::time_point::max();
  if (peers.size() >= static_cast<size_t>(2 * maxPeers)) return false;
  int live = 0;
  Peer* silent = nullptr;
  for (auto& p : peers) {
    if (p->dropped || p->finished.load()) continue;
    ++live;
    if (!p->talked && (!silent || p->since < silent->since)) silent = p.get();
  }
  if (live < maxPeers) return true;
  if (!silent) return false;
  const Clock::time_point evictable = silent->since + std::chrono::milliseconds(kGraceMs);
  if (evictable > now) {
    *retry = evictable;
    return false;
  }
  silent->dropped = true;
  silent->stream->disconnect();
  return true;
}

// Drops the peers whose time is up; the time until the next one's, or -1.
int ServerLobby::waitMs() {
  std::lock_guard<std::mutex> lock(gate);
  return waitMsLocked();
}

int ServerLobby::waitMsLocked() {
  const Clock::time_point now = Clock::now();
  long long wait = -1;
  for (auto& p : peers) {
    if (p->finished.load() || p.get() == winner) continue;
    if (!p->dropped && p->deadline <= now) {
      p->dropped = true;
      p->stream->disconnect();
    }
    // A dropped peer's thread is reaped at the next wake-up.
    long long left = std::chrono::duration_cast<std::chrono::milliseconds>(p->deadline - now).count();
    if (left < 1) left = 1;
    if (wait < 0 || left < wait) wait = left;
  }
  return static_cast<int>(wait);
}

void ServerLobby::dropAll() {
  std::list<std::unique_ptr<Peer>> all;
  {
    std::lock_guard<std::mutex> lock(gate);
    for (auto& p : peers) {
      if (p.get() == winner) continue;
      p->dropped = true;
      p->stream->disconnect();
    }
    for (auto it = peers.begin(); it != peers.end();) {
      if (it->get() != winner) {
        all.push_back(std::move(*it));
        it = peers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& p : all) {
    if (p->thread.joinable()) p->thread.join();
  }
}

StreamInterface* ServerLobby::run(const Work& work, const std::function<bool()>& stopRequested,
                                  int& listenError, const InTurn& inTurn) {
  listenError = 0;
  {
    std::lock_guard<std::mutex> lock(gate);
    if (stopped) return nullptr;
    winner = nullptr;
  }
  const int rc = listening->listen();
  if (rc == EINTR) return nullptr;  // stopped (a disconnect) while it began
  if (rc != 0) {
    listenError = rc;
    return nullptr;
  }
  int pauseMs = kFirstPauseMs;
  for (;;) {
    std::list<std::unique_ptr<Peer>> finished, turns;
    reap(finished, turns);
    for (auto& p : finished) {
      if (p->thread.joinable()) p->thread.join();
    }
    for (auto& p : turns) {
      if (p->thread.joinable()) p->thread.join();
      try {
        if (inTurn) inTurn(p->stream.get(), p->kept);
      } catch (...) {
      }
      p->stream->disconnect();
    }
    {
      std::lock_guard<std::mutex> lock(gate);
      if (winner != nullptr && winner->finished.load()) break;
      if (stopped) break;
    }
    // A stop asked for before the listener was opened cannot have woken it.
    if (stopRequested && stopRequested()) break;
    {
      // A full lobby takes nobody: newcomers wait in the listener's queue
      // until a peer goes, or the oldest silent one may be dropped.
      std::unique_lock<std::mutex> lock(gate);
      Clock::time_point retry;
      if (!room(Clock::now(), &retry)) {
        // (Also drops the peers whose time is up.)
        const int untilExpiry = waitMsLocked();
        const Clock::time_point next =
            untilExpiry < 0 ? retry
                            : std::min(retry, Clock::now() + std::chrono::milliseconds(untilExpiry));
        const size_t count = peers.size();
        changed.wait_until(lock, next, [&] {
          if (stopped || peers.size() != count) return true;
          for (auto& q : peers) {
            if (q->finished.load()) return true;
          }
          return false;
        });
        continue;
      }
    }
    int fd = -1;
    const int accepted = listening->acceptPeer(fd, waitMs());
    if (accepted == ETIMEDOUT || accepted == EAGAIN) continue;
    if (accepted == EINTR) {
      // A claim, stop(), or a disconnect from elsewhere (a close of the
      // connection), which ends the lobby as a stop does. After a claim the
      // winner finishes its part, within its time.
      std::unique_lock<std::mutex> lock(gate);
      Peer* w = winner;
      if (w == nullptr) {
        stopped = true;
        continue;
      }
      auto done = [&] { return stopped || winner != w || w->finished.load(); };
      if (!changed.wait_until(lock, w->deadline, done)) {
        w->dropped = true;
        w->stream->disconnect();
        changed.wait(lock, done);
      }
      if (winner != w) stopped = true;  // it failed after its claim
      continue;
    }
    if (accepted != 0) {
      std::unique_lock<std::mutex> lock(gate);
      changed.wait_for(lock, std::chrono::milliseconds(pauseMs), [this] { return stopped; });
      pauseMs = pauseMs * 2 < kLongestPauseMs ? pauseMs * 2 : kLongestPauseMs;
      continue;
    }
    pauseMs = kFirstPauseMs;
    std::unique_ptr<Peer> peer(new Peer());
    StreamInterface* made = nullptr;
    try {
      made = StreamInterface_factory(connectionString.c_str());
    } catch (...) {
      made = nullptr;
    }
    peer->stream.reset(made);
    SocketStream* own = dynamic_cast<SocketStream*>(made);
    if (own == nullptr || own->init(connectionString.c_str()) != 0) {
      ::close(fd);
      continue;
    }
    std::lock_guard<std::mutex> lock(gate);
    Clock::time_point retry;
    if (stopped || winner != nullptr || !room(Clock::now(), &retry)) {
      ::close(fd);
      continue;
    }
    peer->since = Clock::now();
    peer->deadline = peer->since + std::chrono::milliseconds(peerTimeMs);
    Peer* p = peer.get();
    try {
      // The take-over (TLS included) runs on the peer's own thread too.
      p->thread = std::thread([this, p, fd, &work] {
        p->adopted = static_cast<SocketStream*>(p->stream.get())->adoptPeer(fd);
        // Dropped before it was taken over, the stream forgot it.
        bool dropped;
        {
          std::lock_guard<std::mutex> g(gate);
          dropped = p->dropped;
        }
        if (dropped) p->stream->disconnect();
        serve(*p, work);
      });
    } catch (...) {
      ::close(fd);
      continue;
    }
    peers.push_back(std::move(peer));
  }

  // The winner's thread has finished with its stream: joined, and the
  // stream handed over.
  std::unique_ptr<Peer> won;
  {
    std::lock_guard<std::mutex> lock(gate);
    for (auto it = peers.begin(); it != peers.end(); ++it) {
      if (it->get() == winner && winner->finished.load()) {
        won = std::move(*it);
        peers.erase(it);
        break;
      }
    }
    winner = nullptr;
  }
  if (won && won->thread.joinable()) won->thread.join();
  dropAll();
  listening->disconnect();
  return won ? won->stream.release() : nullptr;
}
