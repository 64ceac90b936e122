#pragma once
// The asynchronous run time: worker threads for the window commands. Tasks whose effects must
// follow the order of their calls go through one ordered lane, which runs them one at a time in
// the order handed. At most `max_hilos` workers exist at once (further tasks wait for one), and a
// worker left idle for `retiro` ends. Once stopped, the pool takes nothing more, drops what waits
// and has waited for what was running: nothing of it runs afterwards.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace marco {

class PoolTareas {
 public:
  explicit PoolTareas(size_t max_hilos = 16, std::chrono::milliseconds retiro = std::chrono::seconds(10));
  ~PoolTareas();
  PoolTareas(const PoolTareas&) = delete;
  PoolTareas& operator=(const PoolTareas&) = delete;

  // False, and the task dropped, once the pool has stopped.
  bool lanzar(std::function<void()> tarea);
  // Tasks handed here run one at a time, in the order handed, each on a worker of the pool.
  bool lanzar_en_orden(std::function<void()> tarea);

  // Takes no more work, drops the tasks that wait and waits for the running ones to end. Called
  // again, it does nothing. Never from a task of this pool: it would wait for itself.
  void parar();

  // Workers alive now.
  size_t hilos() const;

 private:
  using Hilos = std::list<std::thread>;
  void trabajar(Hilos::iterator yo);
  void seguir_en_orden();
  // With the lock held: workers that have ended, for the caller to join once it lets go of it.
  Hilos recoger_terminados();

  const size_t max_hilos_;
  const std::chrono::milliseconds retiro_;
  mutable std::mutex m_;
  std::condition_variable hay_trabajo_;
  std::condition_variable sin_hilos_;
  std::deque<std::function<void()>> cola_;
  std::deque<std::function<void()>> en_orden_;
  bool en_orden_activa_ = false;  // a worker is draining `en_orden_`, or is about to
  Hilos hilos_;                   // running or idle
  Hilos terminados_;              // ended, not yet joined
  size_t libres_ = 0;
  bool parar_ = false;
};

}  // namespace marco
