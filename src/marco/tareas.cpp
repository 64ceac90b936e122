#include "marco/tareas.h"

#include <utility>

namespace marco {

namespace {

void unir(std::list<std::thread>& hilos) {
  for (auto& h : hilos) h.join();
}

}  // namespace

PoolTareas::PoolTareas(size_t max_hilos, std::chrono::milliseconds retiro)
    : max_hilos_(max_hilos > 0 ? max_hilos : 1), retiro_(retiro) {}

PoolTareas::~PoolTareas() { parar(); }

size_t PoolTareas::hilos() const {
  std::lock_guard<std::mutex> l(m_);
  return hilos_.size();
}

PoolTareas::Hilos PoolTareas::recoger_terminados() {
  Hilos r;
  r.swap(terminados_);
  return r;
}

bool PoolTareas::lanzar(std::function<void()> tarea) {
  Hilos terminados;
  {
    std::lock_guard<std::mutex> l(m_);
    if (parar_) return false;  // the task is dropped with the argument, outside the lock
    terminados = recoger_terminados();
    cola_.push_back(std::move(tarea));
    if (libres_ < cola_.size() && hilos_.size() < max_hilos_) {
      // The new worker waits for the lock before it looks at its own place in the list.
      auto yo = hilos_.emplace(hilos_.end());
      *yo = std::thread([this, yo] { trabajar(yo); });
    } else {
      hay_trabajo_.notify_one();
    }
  }
  unir(terminados);
  return true;
}

bool PoolTareas::lanzar_en_orden(std::function<void()> tarea) {
  {
    std::lock_guard<std::mutex> l(m_);
    if (parar_) return false;
    en_orden_.push_back(std::move(tarea));
    if (en_orden_activa_) return true;
    en_orden_activa_ = true;
  }
  return lanzar([this] { seguir_en_orden(); });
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

void PoolTareas::trabajar(Hilos::iterator yo) {
  std::unique_lock<std::mutex> l(m_);
  for (;;) {
    ++libres_;
    const bool con_trabajo = hay_trabajo_.wait_for(l, retiro_, [this] { return parar_ || !cola_.empty(); });
    --libres_;
    if (parar_ || !con_trabajo) break;
    auto t = std::move(cola_.front());
    cola_.pop_front();
    l.unlock();
    t();
    t = nullptr;  // what the task holds goes before the lock is taken again
    l.lock();
  }
  // Ends here: joined by the next launch or by `parar`, never by itself.
  terminados_.splice(terminados_.end(), hilos_, yo);
  if (hilos_.empty()) sin_hilos_.notify_all();
}

void PoolTareas::parar() {
  std::deque<std::function<void()>> cola, en_orden;
  Hilos terminados;
  {
    std::unique_lock<std::mutex> l(m_);
    parar_ = true;
    cola.swap(cola_);
    en_orden.swap(en_orden_);
    hay_trabajo_.notify_all();
    sin_hilos_.wait(l, [this] { return hilos_.empty(); });
    terminados = recoger_terminados();
  }
  unir(terminados);
  // `cola` and `en_orden` go last, outside the lock: what a dropped task holds may launch work,
  // which is then refused.
}

}  // namespace marco
