// The single-instance socket of the Linux backend: a second start finds the running instance
// and hands its message over intact; connections that stall or whose sender gave up cost nothing
// lasting; a start without a live listener still ends as `segunda`; what an ended instance left at
// the socket path is taken over.
#include <gtest/gtest.h>
#include <poll.h>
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

#include "marco/plataforma.h"
#include "shell_auxiliar.h"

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

  static int conectar(const std::string& ruta) { return prueba_shell::conectar_unix(ruta); }

  static size_t descriptores_abiertos() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  }

  // Waits until the other end has closed every one of `clientes`; false when the time ran out.
  static bool esperar_fin_de_todas(const std::vector<int>& clientes, Reloj::time_point limite) {
    std::vector<pollfd> abiertas;
    for (int s : clientes) abiertas.push_back(pollfd{s, POLLIN, 0});
    while (!abiertas.empty()) {
      const auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(limite - Reloj::now()).count();
      if (resto <= 0 || poll(abiertas.data(), abiertas.size(), static_cast<int>(resto)) < 0) return false;
      std::erase_if(abiertas, [](const pollfd& p) {
        uint8_t b;
        return p.revents != 0 && recv(p.fd, &b, 1, MSG_DONTWAIT) <= 0;
      });
    }
    return true;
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
  auto primera = plataforma::instancia_unica(id_, Traspaso{}, [&](const Traspaso& t) {
    recibidos.push_back(t);
    hilo_entrega = std::this_thread::get_id();
  });
  ASSERT_TRUE(primera.ok()) << primera.error();
  EXPECT_EQ(primera->instancia, Instancia::primera);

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
    auto r = plataforma::instancia_unica(id_, enviado, [](const Traspaso&) {});
    duracion = Reloj::now() - t0;
    if (r.ok()) segunda = r->instancia;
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

// Connections that send half a message and then hang on use no more than a few descriptors, each
// is dropped once the sender's own wait is over, and a real second start is still answered.
TEST_F(InstanciaUnicaLinux, ConexionesAMediasNoAgotanLosDescriptores) {
  if (auto r = motor_->iniciar(); !r) GTEST_SKIP() << "no display: " << r.error();
  int recibidos = 0;
  auto primera = plataforma::instancia_unica(id_, Traspaso{}, [&](const Traspaso&) { ++recibidos; });
  ASSERT_TRUE(primera.ok());
  const size_t antes = descriptores_abiertos();

  constexpr int colgadas = 300;
  std::vector<int> clientes;
  std::optional<Instancia> segunda;
  Reloj::duration duracion{};
  size_t durante = 0;
  bool todas_cerradas = false;
  std::thread otro_lado([&] {
    const uint8_t mitad[] = {0x07, 0x06, 0, 0, 0x10, 0, 0, 0, 'a', 'b'};
    for (int i = 0; i < colgadas; ++i) {
      const int s = conectar(ruta_socket());
      if (s < 0) break;
      clientes.push_back(s);
      if (write(s, mitad, sizeof mitad) != static_cast<ssize_t>(sizeof mitad)) break;
    }
    const auto t0 = Reloj::now();
    auto r = plataforma::instancia_unica(id_, mensaje_de_prueba(), {});
    duracion = Reloj::now() - t0;
    if (r.ok()) segunda = r->instancia;
    durante = descriptores_abiertos();
    // Every half-sent connection ends from the other side, the last ones at their deadline.
    todas_cerradas = esperar_fin_de_todas(clientes, Reloj::now() + 40s);
    motor_->salir(0);
  });
  EXPECT_EQ(motor_->ejecutar({}), 0);
  otro_lado.join();
  for (int s : clientes) close(s);

  ASSERT_EQ(clientes.size(), static_cast<size_t>(colgadas));
  EXPECT_EQ(segunda, Instancia::segunda);
  EXPECT_EQ(recibidos, 1);
  EXPECT_LT(duracion, 5s);
  EXPECT_TRUE(todas_cerradas);
  // The test's own ends of the connections are all open here; the running instance's are few.
  EXPECT_LE(durante, antes + colgadas + 20) << "descriptors before: " << antes;
}

// A hand-over read only after its sender stopped waiting is not acted on; one whose sender still
// waits is, and gets its answer.
TEST_F(InstanciaUnicaLinux, UnTraspasoQueSuRemitenteAbandonoNoSeAtiende) {
  if (auto r = motor_->iniciar(); !r) GTEST_SKIP() << "no display: " << r.error();
  std::vector<Traspaso> recibidos;
  auto primera = plataforma::instancia_unica(id_, Traspaso{}, [&](const Traspaso& t) { recibidos.push_back(t); });
  ASSERT_TRUE(primera.ok());
  auto mensaje = [](uint8_t marca) { return std::vector<uint8_t>{0x07, 0x06, 0, 0, 3, 0, 0, 0, 'c', 'w', marca}; };
  // Both are sent while the running instance takes no messages; the first sender gives up first.
  const int abandonado = conectar(ruta_socket());
  const int esperando = conectar(ruta_socket());
  ASSERT_GE(abandonado, 0);
  ASSERT_GE(esperando, 0);
  ASSERT_EQ(write(abandonado, mensaje('1').data(), 11), 11);
  ASSERT_EQ(write(esperando, mensaje('2').data(), 11), 11);
  close(abandonado);

  bool respondido = false;
  std::thread otro_lado([&] {
    // A bound only so that a fault shows as a failure rather than a hang.
    pollfd p{esperando, POLLIN, 0};
    uint8_t b = 0;
    respondido = poll(&p, 1, 30000) == 1 && recv(esperando, &b, 1, 0) == 1;
    motor_->salir(0);
  });
  EXPECT_EQ(motor_->ejecutar({}), 0);
  otro_lado.join();
  close(esperando);

  EXPECT_TRUE(respondido);
  ASSERT_EQ(recibidos.size(), 1u);
  EXPECT_EQ(recibidos[0].datos, (std::vector<uint8_t>{'c', 'w', '2'}));
}

// Letting go of the claim leaves nothing to call: a hand-over being read is closed, the socket is
// gone, the handler never runs again, and the next start in the session is a first start.
TEST_F(InstanciaUnicaLinux, SoltarElReclamoNoDejaNadaQueLlamar) {
  if (auto r = motor_->iniciar(); !r) GTEST_SKIP() << "no display: " << r.error();
  int recibidos = 0;
  auto primera = plataforma::instancia_unica(id_, Traspaso{}, [&](const Traspaso&) { ++recibidos; });
  ASSERT_TRUE(primera.ok()) << primera.error();
  ASSERT_EQ(primera->instancia, Instancia::primera);

  // Half a hand-over, taken in by the loop before the claim goes.
  const int colgada = conectar(ruta_socket());
  ASSERT_GE(colgada, 0);
  const uint8_t mitad[] = {0x07, 0x06, 0, 0, 0x10, 0, 0, 0, 'a', 'b'};
  ASSERT_EQ(write(colgada, mitad, sizeof mitad), static_cast<ssize_t>(sizeof mitad));
  std::thread parar([&] {
    std::this_thread::sleep_for(300ms);
    motor_->salir(0);
  });
  EXPECT_EQ(motor_->ejecutar({}), 0);
  parar.join();

  primera->reclamo.reset();
  EXPECT_TRUE(esperar_fin_de_todas({colgada}, Reloj::now() + 5s));
  close(colgada);
  EXPECT_LT(conectar(ruta_socket()), 0);

  // The lock went with it.
  auto otra = plataforma::instancia_unica(id_, Traspaso{}, [](const Traspaso&) {});
  ASSERT_TRUE(otra.ok()) << otra.error();
  EXPECT_EQ(otra->instancia, Instancia::primera);
  EXPECT_EQ(recibidos, 0);
}

TEST_F(InstanciaUnicaLinux, SinInstanciaQueAtiendaDaSegundaTrasLosCuarentaIntentos) {
  auto primera = plataforma::instancia_unica(id_, Traspaso{}, {});
  ASSERT_EQ(primera->instancia, Instancia::primera);
  // The running instance holds its claim but nobody can reach it any more.
  ASSERT_EQ(unlink(ruta_socket().c_str()), 0);

  const auto t0 = Reloj::now();
  auto r = plataforma::instancia_unica(id_, mensaje_de_prueba(), {});
  const auto duracion = Reloj::now() - t0;
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->instancia, Instancia::segunda);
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

    auto r = plataforma::instancia_unica(id_, Traspaso{}, {});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->instancia, Instancia::primera);
    const int s = conectar(ruta_socket());
    EXPECT_GE(s, 0);
    if (s >= 0) close(s);
  }
}

}  // namespace
