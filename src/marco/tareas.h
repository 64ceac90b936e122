#pragma once
// The asynchronous run time: worker threads for the window commands and the HTTP facility.
// A blocked task (a 40-second long poll) must never hold back another one, so the pool
// starts a new worker whenever none is idle. Tasks whose effects must follow the order of their
// calls (window commands) go through one ordered lane instead.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace marco {

class PoolTareas {
 public:
  PoolTareas() = default;
  ~PoolTareas();
  PoolTareas(const PoolTareas&) = delete;
  PoolTareas& operator=(const PoolTareas&) = delete;

  void lanzar(std::function<void()> tarea);
  // Tasks handed here run one at a time, in the order handed, each on a worker of the pool.
  void lanzar_en_orden(std::function<void()> tarea);

 private:
  void trabajar();
  void seguir_en_orden();

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> cola_;
  std::deque<std::function<void()>> en_orden_;
  bool en_orden_activa_ = false;  // a worker is draining `en_orden_`
  std::vector<std::thread> hilos_;
  size_t libres_ = 0;
  bool parar_ = false;
};

}  // namespace marco
