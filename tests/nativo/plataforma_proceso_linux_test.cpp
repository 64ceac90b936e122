// The process facts of the Linux backend: the command line with text that is not UTF-8, the
// fail-fast end (also of an exception that nothing catches), and threads with a stack of a given size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "marco/excepciones.h"
#include "plataforma/linux/proceso_linux.h"

namespace {

using plataforma::gtk::argumentos_de_linea;

const std::string reemplazo = "\xEF\xBF\xBD";  // U+FFFD

// The bytes of a literal, embedded NULs included, without the final one.
template <size_t N>
std::string bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

TEST(ProcesoLinux, ArgumentosNoUtf8SeReemplazanYSeMarcan) {
  struct Caso {
    const char* nombre;
    std::string linea;
    std::vector<std::pair<std::string, bool>> esperados;
  };
  const std::vector<Caso> casos = {
      {"vacia", std::string(), {}},
      {"simples", bytes("/usr/bin/prog\0--oculto\0"), {{"/usr/bin/prog", true}, {"--oculto", true}}},
      {"argumento vacio se conserva", bytes("p\0\0x\0"), {{"p", true}, {"", true}, {"x", true}}},
      {"utf8 valido", bytes("p\0\xC3\xB1 \xC2\xB7\0"), {{"p", true}, {"\xC3\xB1 \xC2\xB7", true}}},
      {"byte suelto delante",
       bytes("p\0\xFF--oculto\0ok\0"),
       {{"p", true}, {reemplazo + "--oculto", false}, {"ok", true}}},
      {"secuencia cortada al final", bytes("p\0a\xC3\0"), {{"p", true}, {"a" + reemplazo, false}}},
      {"sin NUL final", bytes("p\0ultimo"), {{"p", true}, {"ultimo", true}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = argumentos_de_linea(c.linea);
    ASSERT_EQ(r.size(), c.esperados.size());
    for (size_t i = 0; i < r.size(); ++i) {
      EXPECT_EQ(r[i].texto, c.esperados[i].first) << i;
      EXPECT_EQ(r[i].valido, c.esperados[i].second) << i;
    }
  }
}

// Started again as a child with bytes that are not UTF-8 on its real command line.
TEST(ProcesoLinux, ArgumentosDelProcesoVienenDeSuLineaDeOrdenes) {
  if (std::getenv("PRUEBA_ARGUMENTOS_HIJO")) {
    const auto a = plataforma::argumentos();
    const bool bien = a.size() == 4 && a[2].texto == "x" + reemplazo + "y" && !a[2].valido &&
                      a[3].texto == "--oculto" && a[3].valido && a[0].valido;
    std::_Exit(bien ? 0 : 1);
  }
  const std::string filtro = "--gtest_filter=ProcesoLinux.ArgumentosDelProcesoVienenDeSuLineaDeOrdenes";
  char* const argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filtro.c_str()),
                        const_cast<char*>("x\xFFy"), const_cast<char*>("--oculto"), nullptr};
  std::vector<char*> entorno;
  for (char** e = environ; *e; ++e) entorno.push_back(*e);
  std::string marca = "PRUEBA_ARGUMENTOS_HIJO=1";
  entorno.push_back(marca.data());
  entorno.push_back(nullptr);
  const pid_t hijo = fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    const int nulo = open("/dev/null", O_WRONLY);
    if (nulo >= 0) dup2(nulo, STDOUT_FILENO);
    execve("/proc/self/exe", argv, entorno.data());
    _exit(127);
  }
  int estado = 0;
  ASSERT_EQ(waitpid(hijo, &estado, 0), hijo);
  ASSERT_TRUE(WIFEXITED(estado));
  EXPECT_EQ(WEXITSTATUS(estado), 0);
}

TEST(ProcesoLinux, FalloFatalEscribeElInformeYAbortaSinDesenrollar) {
  EXPECT_EXIT(plataforma::fallo_fatal("error al arrancar Orvane Verurav \xC2\xB7 Didurodo: sin pantalla"),
              ::testing::KilledBySignal(SIGABRT), "error al arrancar Orvane Verurav \xC2\xB7 Didurodo: sin pantalla");
}

// gtest catches what the statement of a death test throws: the throws below leave through a
// noexcept frame, or from a thread of their own, as they would leave a handler of the program.
[[noreturn]] void lanzar_sin_salida(const std::function<void()>& lanzar) noexcept {
  lanzar();
  std::abort();
}

TEST(ProcesoLinux, UnaExcepcionSinCapturarTerminaPorFalloRapidoConSuInforme) {
  struct Caso {
    const char* nombre;
    std::function<void()> fallar;
    const char* informe;  // extended regular expression
  };
  const std::vector<Caso> casos = {
      {"std::exception en el hilo principal",
       [] { lanzar_sin_salida([] { throw std::runtime_error("sin pantalla"); }); },
       "^hilo 'main' falló por una excepción no capturada:\nstd::runtime_error: sin pantalla\n$"},
      {"otro tipo en otro hilo", [] { std::thread([] { throw 42; }).join(); },
       "^hilo '<sin nombre>' falló por una excepción no capturada:\nexcepción de tipo int\n$"},
      {"en el hilo de pila propia",
       [] { (void)plataforma::ejecutar_en_hilo(1u << 20, [] { throw std::logic_error("x"); }); },
       "^hilo '<sin nombre>' falló por una excepción no capturada:\nstd::logic_error: x\n$"},
      {"terminate sin excepción", [] { std::terminate(); }, "^hilo 'main' falló: terminado sin ninguna excepción"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EXIT(
        {
          marco::instalar_fallo_por_excepcion();
          c.fallar();
        },
        ::testing::KilledBySignal(SIGABRT), c.informe);
  }
}

TEST(ProcesoLinux, ElHiloTieneLaPilaPedidaYSeLeEspera) {
  for (const size_t pila : {size_t{1} << 20, size_t{8} << 20, size_t{24} << 20}) {
    SCOPED_TRACE(pila);
    size_t medida = 0;
    bool terminado = false;
    auto r = plataforma::ejecutar_en_hilo(pila, [&] {
      pthread_attr_t a;
      ASSERT_EQ(pthread_getattr_np(pthread_self(), &a), 0);
      pthread_attr_getstacksize(&a, &medida);
      pthread_attr_destroy(&a);
      terminado = true;
    });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(terminado);
    EXPECT_EQ(medida, pila);
  }
  // A size the system refuses gives its text, and nothing runs.
  bool corrio = false;
  auto r = plataforma::ejecutar_en_hilo(1, [&] { corrio = true; });
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error().find("(os error 22)"), std::string::npos) << r.error();
  EXPECT_FALSE(corrio);
}

TEST(ProcesoLinux, RutaDelPrograma) {
  auto r = plataforma::ruta_programa();
  ASSERT_TRUE(r.ok()) << r.error();
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(r.valor(), std::string(buf, static_cast<size_t>(n)));
}

}  // namespace
