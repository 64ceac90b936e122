// The task pool: work launched while it stops never runs and never leaves a thread behind, the
// number of workers stays bounded, idle ones end, and the ordered lane keeps its order.
#include "marco/tareas.h"

#include <gtest/gtest.h>

#include "esperar.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using prueba::esperar;

// A gate that tasks wait at until the test opens it.
class Barrera {
 public:
  void esperar() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [this] { return abierta_; });
  }
  void abrir() {
    {
      std::lock_guard<std::mutex> l(m_);
      abierta_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool abierta_ = false;
};

// Tasks that launch more work while the pool is being stopped: none of that work runs, and every
// thread the pool made is joined (an unjoined one would end the process).
TEST(PoolTareas, LoLanzadoMientrasParaNoCorreNiDejaHilos) {
  for (int vuelta = 0; vuelta < 20; ++vuelta) {
    auto pool = std::make_unique<marco::PoolTareas>();
    std::atomic<bool> parando{false};
    std::atomic<int> tras_parar{0};
    std::atomic<int> listas{0};
    constexpr int lanzadoras = 8;
    for (int i = 0; i < lanzadoras; ++i) {
      pool->lanzar([&, p = pool.get()] {
        ++listas;
        while (!parando) std::this_thread::yield();
        // Inside the stop by now, with the pool waiting for this very task.
        std::this_thread::sleep_for(20ms);
        for (int k = 0; k < 50; ++k) {
          p->lanzar([&] { ++tras_parar; });
          p->lanzar_en_orden([&] { ++tras_parar; });
        }
      });
    }
    ASSERT_TRUE(esperar([&] { return listas == lanzadoras; }));
    parando = true;
    pool.reset();
    EXPECT_EQ(tras_parar.load(), 0) << "round " << vuelta;
  }
}

TEST(PoolTareas, TrasPararNadaSeTomaNiCorre) {
  marco::PoolTareas pool;
  Barrera barrera;
  std::atomic<int> corridas{0}, en_marcha{0};
  ASSERT_TRUE(pool.lanzar([&] {
    ++en_marcha;
    barrera.esperar();
    ++corridas;
  }));
  ASSERT_TRUE(pool.lanzar_en_orden([&] {
    ++en_marcha;
    barrera.esperar();
    ++corridas;
  }));
  // Waiting behind the running one in the lane: dropped by the stop.
  ASSERT_TRUE(pool.lanzar_en_orden([&] { ++corridas; }));
  ASSERT_TRUE(esperar([&] { return en_marcha == 2; }));
  std::thread abridor([&] {
    std::this_thread::sleep_for(100ms);
    barrera.abrir();
  });
  pool.parar();
  abridor.join();
  const int al_parar = corridas.load();
  // The running tasks were waited for; the one waiting in the lane never ran.
  EXPECT_EQ(al_parar, 2);
  EXPECT_FALSE(pool.lanzar([&] { ++corridas; }));
  EXPECT_FALSE(pool.lanzar_en_orden([&] { ++corridas; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(corridas.load(), al_parar);
  EXPECT_EQ(pool.hilos(), 0u);
}

TEST(PoolTareas, LosHilosEstanAcotadosYLosOciososTerminan) {
  constexpr size_t tope = 4;
  Barrera barrera;
  marco::PoolTareas pool(tope, 200ms);
  // Opened on the way out as well: a failed check then ends the test instead of leaving the
  // pool's stop waiting for tasks held at a closed gate.
  struct AbrirAlSalir {
    Barrera& b;
    ~AbrirAlSalir() { b.abrir(); }
  } abrir_al_salir{barrera};
  std::atomic<int> a_la_vez{0}, maximo{0}, hechas{0};
  constexpr int tareas = 50;
  for (int i = 0; i < tareas; ++i) {
    pool.lanzar([&] {
      const int ahora = ++a_la_vez;
      for (int m = maximo; ahora > m && !maximo.compare_exchange_weak(m, ahora);) {
      }
      barrera.esperar();
      --a_la_vez;
      ++hechas;
    });
  }
  EXPECT_LE(pool.hilos(), tope);
  ASSERT_TRUE(esperar([&] { return a_la_vez == static_cast<int>(tope); }));
  barrera.abrir();
  ASSERT_TRUE(esperar([&] { return hechas == tareas; }));
  EXPECT_EQ(maximo.load(), static_cast<int>(tope));
  // Left idle, the workers end.
  EXPECT_TRUE(esperar([&] { return pool.hilos() == 0; })) << pool.hilos() << " workers left";
  // And the pool still takes work afterwards.
  std::atomic<bool> otra{false};
  pool.lanzar([&] { otra = true; });
  EXPECT_TRUE(esperar([&] { return otra.load(); }));
}

TEST(PoolTareas, LaViaOrdenadaCorreDeUnaEnUnaYEnOrden) {
  marco::PoolTareas pool(3);
  std::mutex m;
  std::vector<int> orden;
  std::atomic<int> dentro{0};
  bool solapadas = false;
  for (int i = 0; i < 500; ++i) {
    pool.lanzar_en_orden([&, i] {
      if (++dentro > 1) solapadas = true;
      {
        std::lock_guard<std::mutex> l(m);
        orden.push_back(i);
      }
      --dentro;
    });
  }
  ASSERT_TRUE(esperar([&] {
    std::lock_guard<std::mutex> l(m);
    return orden.size() == 500;
  }));
  EXPECT_FALSE(solapadas);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(orden[i], i);
}

}  // namespace
