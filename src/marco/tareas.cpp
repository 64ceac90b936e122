#include "marco/tareas.h"

namespace marco {

PoolTareas::~PoolTareas() {
  {
    std::lock_guard<std::mutex> l(m_);
    parar_ = true;
  }
  cv_.notify_all();
  for (auto& h : hilos_) {
    if (h.joinable()) h.join();
  }
}

void PoolTareas::lanzar(std::function<void()> tarea) {
  std::lock_guard<std::mutex> l(m_);
  cola_.push_back(std::move(tarea));
  if (libres_ < cola_.size()) {
    hilos_.emplace_back([this] { trabajar(); });
  } else {
    cv_.notify_one();
  }
}

void PoolTareas::lanzar_en_orden(std::function<void()> tarea) {
  {
    std::lock_guard<std::mutex> l(m_);
    en_orden_.push_back(std::move(tarea));
    if (en_orden_activa_) return;
    en_orden_activa_ = true;
  }
  lanzar([this] { seguir_en_orden(); });
}

void PoolTareas::seguir_en_orden() {
  for (;;) {
    std::function<void()> t;
    {
      std::lock_guard<std::mutex> l(m_);
      if (en_orden_.empty() || parar_) {
        en_orden_activa_ = false;
        return;
      }
      t = std::move(en_orden_.front());
      en_orden_.pop_front();
    }
    t();
  }
}

void PoolTareas::trabajar() {
  std::unique_lock<std::mutex> l(m_);
  for (;;) {
    ++libres_;
    cv_.wait(l, [this] { return parar_ || !cola_.empty(); });
    --libres_;
    if (cola_.empty()) return;  // stopping
    auto t = std::move(cola_.front());
    cola_.pop_front();
    l.unlock();
    t();
    l.lock();
  }
}

}  // namespace marco
