// Windows made from their definitions, the window operations read back from Windows, and the
// UI thread's loop with the work posted to it.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ayuda.h"
#include "contexto.h"
#include "marco/plataforma.h"
#include "plataforma/windows/ventana.h"

namespace {

using prueba_windows::bombear;
using prueba_windows::bombear_hasta;

// The program's own window definitions, as its configuration gives them.
marco::DefinicionVentana definicion(const std::string& etiqueta) {
  // Builds the context with empty page files and picks the window by its label.
  for (const auto& d : crear_contexto(marco::ArchivosPagina{}).ventanas) {
    if (d.etiqueta == etiqueta) return d;
  }
  ADD_FAILURE() << "the configuration has no window " << etiqueta;
  // After the failure is recorded, a default definition is returned so the test carries on and
  // crear reports what it makes of it.
  return {};
}

marco::DefinicionVentana principal() { return definicion("main"); }
marco::DefinicionVentana emergente() { return definicion("popup"); }

class Ventanas : public ::testing::Test {
 protected:
  void SetUp() override {
    marco::Configuracion c;
    c.identificador = "prueba.ventanas";
    // Each test gets its own engine under its own identifier, started before any window is
    // created.
    motor_ = plataforma::crear_motor(c);
    ASSERT_TRUE(motor_->iniciar().ok());
  }
  std::unique_ptr<plataforma::Ventana> crear(const marco::DefinicionVentana& d, plataforma::ManejadoresVentana m = {}) {
    auto v = motor_->crear_ventana(d, {}, std::nullopt, std::move(m));
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error());
    // Returns nullptr on failure, after recording the error.
    return v.ok() ? std::move(v.valor()) : nullptr;
  }
  // Valid only because the Windows engine makes VentanaWindows objects.
  static HWND hwnd(plataforma::Ventana& v) { return static_cast<plataforma::windows::VentanaWindows&>(v).hwnd(); }
  static bool centrada(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &info);
    const RECT& t = info.rcWork;
    // Compares doubled centres to avoid halving. The sums may differ by 1 for an odd leftover
    // pixel: a work area of 0..1920 against a window at 700..1221 gives 1920 and 1921, which
    // passes.
    return std::abs((r.left + r.right) - (t.left + t.right)) <= 1 &&
           std::abs((r.top + r.bottom) - (t.top + t.bottom)) <= 1;
  }
  std::unique_ptr<plataforma::Motor> motor_;
};

TEST_F(Ventanas, SeCreanOcultasCentradasYConLosEstilosDeSuDefinicion) {
  auto main = crear(principal());
  auto popup = crear(emergente());
  ASSERT_TRUE(main && popup);
  for (HWND h : {hwnd(*main), hwnd(*popup)}) {
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_TRUE(centrada(h));
  }
  RECT cliente;
  GetClientRect(hwnd(*main), &cliente);
  // The client rectangle starts at 0,0, so right and bottom are the client size: 520 × 660 for
  // main, 440 × 600 for the popup.
  EXPECT_EQ(cliente.right, 520);
  EXPECT_EQ(cliente.bottom, 660);
  wchar_t titulo[64];
  GetWindowTextW(hwnd(*main), titulo, 64);
  EXPECT_EQ(std::wstring(titulo), L"Orvane Verurav \u00B7 Didurodo");

  const LONG_PTR em = GetWindowLongPtrW(hwnd(*main), GWL_STYLE);
  const LONG_PTR emx = GetWindowLongPtrW(hwnd(*main), GWL_EXSTYLE);
  EXPECT_TRUE(em & WS_CAPTION);
  EXPECT_TRUE(em & WS_MINIMIZEBOX);
  EXPECT_FALSE(em & WS_MAXIMIZEBOX);
  EXPECT_FALSE(em & WS_THICKFRAME);
  EXPECT_FALSE(emx & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED));

  const LONG_PTR ep = GetWindowLongPtrW(hwnd(*popup), GWL_STYLE);
  const LONG_PTR epx = GetWindowLongPtrW(hwnd(*popup), GWL_EXSTYLE);
  EXPECT_TRUE(ep & WS_POPUP);
  EXPECT_FALSE(ep & (WS_CAPTION | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
  EXPECT_TRUE(epx & WS_EX_TOPMOST);
  EXPECT_TRUE(epx & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(epx & WS_EX_LAYERED);
  GetClientRect(hwnd(*popup), &cliente);
  EXPECT_EQ(cliente.right, 440);
  EXPECT_EQ(cliente.bottom, 600);
}

TEST_F(Ventanas, OperacionesLeidasDeVueltaDeWindows) {
  auto v = crear(principal());
  ASSERT_TRUE(v);
  const HWND h = hwnd(*v);

  v->mostrar();
  bombear(100);
  EXPECT_TRUE(IsWindowVisible(h));
  v->mostrar();  // already visible: unchanged
  EXPECT_TRUE(IsWindowVisible(h));

  // Minimised, then hidden: showing keeps it minimised, restoring brings it back.
  ShowWindow(h, SW_MINIMIZE);
  bombear(100);
  ASSERT_TRUE(IsIconic(h));
  v->ocultar();
  EXPECT_FALSE(IsWindowVisible(h));
  v->mostrar();
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_TRUE(IsIconic(h));
  v->restaurar();
  bombear(100);
  EXPECT_FALSE(IsIconic(h));
  v->restaurar();  // not minimised: nothing
  EXPECT_FALSE(IsIconic(h));

  v->encima(true);
  EXPECT_TRUE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
  v->encima(false);
  EXPECT_FALSE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);

  SetWindowPos(h, nullptr, 3, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_FALSE(centrada(h));
  v->centrar();
  EXPECT_TRUE(centrada(h));

  // Another window in front: focusing brings ours to the foreground.
  auto otra = crear(emergente());
  ASSERT_TRUE(otra);
  ShowWindow(hwnd(*otra), SW_SHOW);
  // The popup is put in front first, so enfocar has to actually change the foreground window.
  SetForegroundWindow(hwnd(*otra));
  bombear(100);
  ASSERT_NE(GetForegroundWindow(), h);
  v->enfocar();
  bombear(100);
  EXPECT_EQ(GetForegroundWindow(), h);

  v->ocultar();
  bombear(50);
  EXPECT_FALSE(IsWindowVisible(h));
  v->ocultar();  // already hidden: nothing
  EXPECT_FALSE(IsWindowVisible(h));
  v->enfocar();  // hidden: not focused, not shown
  EXPECT_FALSE(IsWindowVisible(h));
}

TEST_F(Ventanas, CerrarPreguntaAlManejadorYUnRechazoNoLaDestruye) {
  int preguntas = 0;
  bool rechazar = true;
  plataforma::ManejadoresVentana m;
  m.al_cerrar = [&](plataforma::Ventana& v) {
    EXPECT_EQ(v.etiqueta(), "main");
    ++preguntas;
    return rechazar;
  };
  auto v = crear(principal(), m);
  ASSERT_TRUE(v);
  const HWND h = hwnd(*v);
  // SendMessageW runs the window procedure before it returns, so preguntas is already updated. An
  // al_cerrar that returns true keeps the window alive.
  SendMessageW(h, WM_CLOSE, 0, 0);
  EXPECT_EQ(preguntas, 1);
  EXPECT_TRUE(IsWindow(h));

  rechazar = false;
  SendMessageW(h, WM_CLOSE, 0, 0);
  EXPECT_EQ(preguntas, 2);
  EXPECT_FALSE(IsWindow(h));
  // v outlives its HWND, and its operations must then do nothing.
  v->mostrar();  // the window is gone: every operation is a no-op
  v->centrar();
}

TEST_F(Ventanas, PublicarLlegaEnOrdenAlHiloUiYSalirDaElCodigo) {
  const DWORD hilo_ui = GetCurrentThreadId();
  std::vector<int> orden;
  std::atomic<bool> otro_hilo{false};
  std::thread productor;
  // ejecutar runs the loop on this thread and calls the lambda from it. The producer posts 200
  // items from another thread and then calls salir(7); the checks need every item run, in order
  // and on this thread, before ejecutar returns 7.
  const int codigo = motor_->ejecutar([&] {
    productor = std::thread([&] {
      for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(motor_->publicar([&, i] {
          if (GetCurrentThreadId() != hilo_ui) otro_hilo = true;
          orden.push_back(i);
        }));
      }
      motor_->salir(7);
    });
  });
  // The producer is started inside the loop, so it is joined only after ejecutar returns.
  productor.join();
  EXPECT_EQ(codigo, 7);
  EXPECT_FALSE(otro_hilo);
  ASSERT_EQ(orden.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(orden[static_cast<size_t>(i)], i);

  // The loop has ended: nothing more is taken.
  EXPECT_FALSE(motor_->publicar([] {}));
}

}  // namespace
