// The notification-area icon: added with its tooltip, added again when the taskbar is made again,
// the icon's mouse notifications and the menu's choices reach the definition's handlers.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ayuda.h"
#include "marco/plataforma.h"
#include "plataforma/windows/bandeja.h"

namespace {

using plataforma::windows::BandejaWindows;
using prueba_windows::bombear_hasta;

const char* const kTooltip = "Orvane Verurav \xC2\xB7 Didurodo del local";

class Bandeja : public ::testing::Test {
 protected:
  void SetUp() override {
    marco::Configuracion c;
    c.identificador = "prueba.bandeja";
    motor_ = plataforma::crear_motor(c);
    ASSERT_TRUE(motor_->iniciar().ok());
    plataforma::DefinicionBandeja d;
    d.id = "bandeja";
    d.descripcion = kTooltip;
    d.imagen = marco::ImagenRgba{2, 2, std::vector<uint8_t>(16, 200)};
    d.menu = {{"abrir", "Abrir"}, {"salir", "Salir"}};
    d.al_elegir = [this](const std::string& id) { elegidos_.push_back(id); };
    d.al_pulsar = [this](plataforma::EventoIcono e) { eventos_.push_back(e); };
    auto r = motor_->crear_bandeja(std::move(d));
    ASSERT_TRUE(r.ok()) << r.error();
    ventana_ = FindWindowW(L"prueba.bandeja-bandeja", L"bandeja");
    ASSERT_NE(ventana_, nullptr);
  }
  // The shell knows our icon: modifying an icon it does not know fails.
  bool icono_conocido(UINT id = BandejaWindows::kIdIcono) const {
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = ventana_;
    d.uID = id;
    d.uFlags = NIF_TIP;
    wcscpy(d.szTip, L"x");
    return Shell_NotifyIconW(NIM_MODIFY, &d);
  }
  std::unique_ptr<plataforma::Motor> motor_;
  HWND ventana_ = nullptr;
  std::vector<std::string> elegidos_;
  std::vector<plataforma::EventoIcono> eventos_;
};

TEST_F(Bandeja, ElIconoEstaEnElAreaDeNotificacionConSuTooltip) {
  // The shell knows our icon ...
  EXPECT_TRUE(icono_conocido());
  EXPECT_FALSE(icono_conocido(BandejaWindows::kIdIcono + 1));

  // ... and is given the description as its tooltip, whole and in UTF-16.
  plataforma::DefinicionBandeja def;
  def.descripcion = kTooltip;
  const NOTIFYICONDATAW datos = BandejaWindows::datos_icono(ventana_, def);
  EXPECT_EQ(std::wstring(datos.szTip), L"Orvane Verurav \u00B7 Didurodo del local");
  EXPECT_TRUE(datos.uFlags & NIF_TIP);
  EXPECT_TRUE(datos.uFlags & NIF_SHOWTIP);
}

TEST_F(Bandeja, ElIconoVuelveCuandoLaBarraDeTareasSeCreaDeNuevo) {
  // An Explorer that started again has no icon of ours, and says so to every top-level window.
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = ventana_;
  d.uID = BandejaWindows::kIdIcono;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
  ASSERT_FALSE(icono_conocido());
  const UINT barra_creada = RegisterWindowMessageW(L"TaskbarCreated");
  ASSERT_NE(barra_creada, 0u);
  EXPECT_EQ(BandejaWindows::mensaje_barra_creada(), barra_creada);
  ASSERT_TRUE(PostMessageW(HWND_BROADCAST, barra_creada, 0, 0));
  EXPECT_TRUE(bombear_hasta([&] { return icono_conocido(); }));
}

TEST_F(Bandeja, SoloSoltarElBotonIzquierdoEsUnClicIzquierdo) {
  using plataforma::EventoIcono;
  const UINT id = BandejaWindows::kIdIcono;
  for (UINT evento : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_MOUSEMOVE, WM_MBUTTONUP}) {
    PostMessageW(ventana_, BandejaWindows::kMensajeIcono, 0, MAKELPARAM(evento, id));
  }
  ASSERT_TRUE(bombear_hasta([&] { return eventos_.size() == 5; }));
  EXPECT_EQ(eventos_, (std::vector<EventoIcono>{EventoIcono::otro, EventoIcono::clic_izquierdo_soltado,
                                                EventoIcono::otro, EventoIcono::otro, EventoIcono::otro}));
  EXPECT_TRUE(elegidos_.empty());
}

TEST_F(Bandeja, LasOpcionesDelMenuLleganPorSuId) {
  // The menu's commands are its items in order, from 1.
  PostMessageW(ventana_, WM_COMMAND, MAKEWPARAM(2, 0), 0);
  PostMessageW(ventana_, WM_COMMAND, MAKEWPARAM(1, 0), 0);
  PostMessageW(ventana_, WM_COMMAND, MAKEWPARAM(3, 0), 0);  // no such item
  ASSERT_TRUE(bombear_hasta([&] { return elegidos_.size() >= 2; }));
  prueba_windows::bombear(100);
  EXPECT_EQ(elegidos_, (std::vector<std::string>{"salir", "abrir"}));
}

}  // namespace
