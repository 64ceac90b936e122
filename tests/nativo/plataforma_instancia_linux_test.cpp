// The single-instance socket of the Linux backend: a second start finds the running instance
// and hands its message over intact; a start without a live listener still ends as `segunda`;
// what an ended instance left at the socket path is taken over.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plataforma/plataforma.h"

namespace {

using namespace std::chrono_literals;
using Reloj = std::chrono::steady_clock;
using plataforma::Instancia;
using plataforma::Traspaso;

class InstanciaUnicaLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    char plantilla[] = "/tmp/orvane-si-XXXXXX";
    ASSERT_NE(mkdtemp(plantilla), nullptr);
    carpeta_ = plantilla;
    setenv("XDG_RUNTIME_DIR", carpeta_.c_str(), 1);
    id_ = std::string("es.prueba.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    motor_ = plataforma::crear_motor(marco::Configuracion{});
  }
  void TearDown() override { std::filesystem::remove_all(carpeta_); }

  std::string ruta_socket() const { return carpeta_ + "/" + id_ + "-si"; }

  static int conectar(const std::string& ruta) {
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un dir{};
    dir.sun_family = AF_UNIX;
    std::strncpy(dir.sun_path, ruta.c_str(), sizeof dir.sun_path - 1);
    if (connect(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) {
      close(s);
      return -1;
    }
    return s;
  }

  std::string carpeta_;
  std::string id_;
  std::unique_ptr<plataforma::Motor> motor_;
};

Traspaso mensaje_de_prueba() {
  Traspaso t;
  t.etiqueta = 1542;
  // NUL, invalid UTF-8 and more than one socket buffer's read: nothing may be lost or altered.
  const char inicio[] = "/home/ana|--oculto\0x\xff";
  t.datos.assign(inicio, inicio + sizeof inicio - 1);
  for (int i = 0; i < 100000; ++i) t.datos.push_back(static_cast<uint8_t>(i * 7));
  return t;
}

TEST_F(InstanciaUnicaLinux, SegundoArranqueEntregaElMensajeEnElHiloDeLaInterfaz) {
  if (auto r = motor_->iniciar(); !r) GTEST_SKIP() << "no display: " << r.error();

  std::vector<Traspaso> recibidos;
  std::thread::id hilo_entrega;
  auto primera = plataforma::instancia_unica(*motor_, id_, Traspaso{}, [&](const Traspaso& t) {
    recibidos.push_back(t);
    hilo_entrega = std::this_thread::get_id();
  });
  ASSERT_TRUE(primera.ok()) << primera.error();
  EXPECT_EQ(primera.valor(), Instancia::primera);

  struct stat st {};
  ASSERT_EQ(stat(ruta_socket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A client that sends a header promising more than it gives, then goes away, must not
  // be delivered nor stop later hand-overs.
  const int roto = conectar(ruta_socket());
  ASSERT_GE(roto, 0);
  const uint8_t cabecera_rota[] = {0x07, 0x06, 0, 0, 0x10, 0, 0, 0, 'a', 'b'};
  ASSERT_EQ(write(roto, cabecera_rota, sizeof cabecera_rota), static_cast<ssize_t>(sizeof cabecera_rota));
  close(roto);

  const Traspaso enviado = mensaje_de_prueba();
  std::optional<Instancia> segunda;
  Reloj::duration duracion{};
  std::thread otro_arranque([&] {
    const auto t0 = Reloj::now();
    auto r = plataforma::instancia_unica(*motor_, id_, enviado, [](const Traspaso&) {});
    duracion = Reloj::now() - t0;
    if (r.ok()) segunda = r.valor();
    motor_->salir(0);  // ends the loop even when nothing was delivered
  });
  EXPECT_EQ(motor_->ejecutar({}), 0);
  otro_arranque.join();

  ASSERT_EQ(segunda, Instancia::segunda);
  ASSERT_EQ(recibidos.size(), 1u);
  EXPECT_EQ(recibidos[0].etiqueta, 1542u);
  EXPECT_EQ(recibidos[0].datos, enviado.datos);
  EXPECT_EQ(hilo_entrega, std::this_thread::get_id());
  // The answer came back: the second start did not sit out its 10 s wait.
  EXPECT_LT(duracion, 5s);
}

TEST_F(InstanciaUnicaLinux, SinInstanciaQueAtiendaDaSegundaTrasLosCuarentaIntentos) {
  ASSERT_EQ(plataforma::instancia_unica(*motor_, id_, Traspaso{}, {}).valor(), Instancia::primera);
  // The running instance holds its claim but nobody can reach it any more.
  ASSERT_EQ(unlink(ruta_socket().c_str()), 0);

  const auto t0 = Reloj::now();
  auto r = plataforma::instancia_unica(*motor_, id_, mensaje_de_prueba(), {});
  const auto duracion = Reloj::now() - t0;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.valor(), Instancia::segunda);
  EXPECT_GE(duracion, 900ms);
  EXPECT_LT(duracion, 3s);
}

TEST_F(InstanciaUnicaLinux, LoQueDejoUnaInstanciaTerminadaSeRecupera) {
  struct Caso {
    const char* nombre;
    bool socket_abandonado;
  };
  for (const Caso& c : {Caso{"socket abandonado", true}, Caso{"archivo normal", false}}) {
    SCOPED_TRACE(c.nombre);
    id_ += "x";
    if (c.socket_abandonado) {
      const int s = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un dir{};
      dir.sun_family = AF_UNIX;
      std::strncpy(dir.sun_path, ruta_socket().c_str(), sizeof dir.sun_path - 1);
      ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
      close(s);
    } else {
      FILE* f = fopen(ruta_socket().c_str(), "w");
      ASSERT_NE(f, nullptr);
      fclose(f);
    }
    ASSERT_LT(conectar(ruta_socket()), 0);

    auto r = plataforma::instancia_unica(*motor_, id_, Traspaso{}, {});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.valor(), Instancia::primera);
    const int s = conectar(ruta_socket());
    EXPECT_GE(s, 0);
    if (s >= 0) close(s);
  }
}

}  // namespace
