#pragma once
// The asynchronous run time: worker threads for the window commands and the HTTP facility.
// A blocked task (a 40-second long poll) must never hold back another one, so the pool
// starts a new worker whenever none is idle.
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

 private:
  void trabajar();

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> cola_;
  std::vector<std::thread> hilos_;
  size_t libres_ = 0;
  bool parar_ = false;
};

}  // namespace marco
