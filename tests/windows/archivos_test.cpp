// The token's file and its protection, the data folder and the system's failure texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "marco/plataforma.h"
#include "plataforma/windows/utf16.h"

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

class CarpetaTemporal {
 public:
  CarpetaTemporal() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    ruta_ = plataforma::windows::a_utf8(std::wstring(base)) + "orvane-prueba-" + std::to_string(GetCurrentProcessId()) +
            "-" + std::to_string(contador_++);
    EXPECT_TRUE(plataforma::crear_carpetas(ruta_).ok());
  }
  ~CarpetaTemporal() {
    // Our tests leave at most a few plain files and one folder level inside.
    WIN32_FIND_DATAW d;
    const std::wstring raiz = plataforma::windows::a_utf16(ruta_);
    HANDLE h = FindFirstFileW((raiz + L"\\*").c_str(), &d);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring nombre = d.cFileName;
        if (nombre == L"." || nombre == L"..") continue;
        const std::wstring completo = raiz + L"\\" + nombre;
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveDirectoryW(completo.c_str());
        else
          DeleteFileW(completo.c_str());
      } while (FindNextFileW(h, &d));
      FindClose(h);
    }
    RemoveDirectoryW(raiz.c_str());
  }
  std::string operator/(const std::string& nombre) const { return ruta_ + "\\" + nombre; }
  const std::string& ruta() const { return ruta_; }

 private:
  static inline int contador_ = 0;
  std::string ruta_;
};

TEST(Proteccion, IdaYVueltaYTextoPlanoNoSeDesprotege) {
  const auto token = bytes("token-de-prueba \xC2\xB7 123");
  auto protegido = plataforma::proteger(token);
  ASSERT_TRUE(protegido.ok()) << protegido.error();
  EXPECT_NE(protegido.valor(), token);
  auto vuelta = plataforma::desproteger(protegido.valor());
  ASSERT_TRUE(vuelta.has_value());
  EXPECT_EQ(*vuelta, token);

  // A file holding the plain token is read as such by the caller: unprotecting gives none.
  EXPECT_FALSE(plataforma::desproteger(token).has_value());
  EXPECT_FALSE(plataforma::desproteger({}).has_value());
}

// The names in the folder.
std::vector<std::wstring> contenido(const CarpetaTemporal& c) {
  std::vector<std::wstring> nombres;
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(plataforma::windows::a_utf16(c / "*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return nombres;
  do {
    if (std::wstring(d.cFileName) != L"." && std::wstring(d.cFileName) != L"..") nombres.push_back(d.cFileName);
  } while (FindNextFileW(h, &d));
  FindClose(h);
  return nombres;
}

// The file system's identity of the file, or none.
std::optional<uint64_t> identidad(const std::string& ruta) {
  HANDLE h = CreateFileW(plataforma::windows::a_utf16(ruta).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

TEST(Archivos, EscrituraPrivadaReemplazaEnteroYNoDejaRestos) {
  CarpetaTemporal c;
  const std::string ruta = c / "pantalla.token";
  ASSERT_TRUE(plataforma::escribir_archivo_privado(ruta, bytes("primero, y bastante largo")).ok());
  const auto primero = identidad(ruta);
  ASSERT_TRUE(primero.has_value());
  ASSERT_TRUE(plataforma::escribir_archivo_privado(ruta, bytes("2")).ok());
  EXPECT_EQ(plataforma::leer_archivo(ruta), bytes("2"));
  // Replaced by a new file, not rewritten: a write cut short would have left the old one whole.
  EXPECT_NE(identidad(ruta), primero);

  // Only the target is left in the folder.
  EXPECT_EQ(contenido(c), std::vector<std::wstring>{L"pantalla.token"});

  plataforma::borrar_archivo(ruta);
  EXPECT_FALSE(plataforma::existe(ruta));
  EXPECT_FALSE(plataforma::leer_archivo(ruta).has_value());
  plataforma::borrar_archivo(ruta);  // a missing file is no failure
}

// Another program (an indexer, an antivirus, a backup tool) holds the file open. One that shares
// writing with others does not stop the write; one that shares only reading does, and the file
// keeps its old content. Either way nothing but the target is left in the folder.
TEST(Archivos, EscrituraPrivadaConElArchivoAbiertoPorOtroPrograma) {
  struct Caso {
    DWORD compartido;
    bool escribe;
  } casos[] = {
      {FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
      {FILE_SHARE_READ, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.compartido);
    CarpetaTemporal c;
    const std::string ruta = c / "pantalla.token";
    ASSERT_TRUE(plataforma::escribir_archivo_privado(ruta, bytes("viejo, y bastante largo")).ok());
    HANDLE otro = CreateFileW(plataforma::windows::a_utf16(ruta).c_str(), GENERIC_READ, caso.compartido, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(otro, INVALID_HANDLE_VALUE);
    auto r = plataforma::escribir_archivo_privado(ruta, bytes("nuevo"));
    const auto leido = plataforma::leer_archivo(ruta);
    CloseHandle(otro);
    if (caso.escribe) {
      EXPECT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(leido, bytes("nuevo"));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(std::regex_match(r.error(), std::regex(R"(\S(.*\S)? \(os error \d+\))"))) << r.error();
      EXPECT_EQ(leido, bytes("viejo, y bastante largo"));
    }
    EXPECT_EQ(contenido(c), std::vector<std::wstring>{L"pantalla.token"});
  }
}

// A kill between writing the new content and putting it in place leaves a temporary file beside
// the target, which may hold a whole token. The next write removes it, and nothing else.
TEST(Archivos, LosRestosDeUnaEscrituraCortadaSeBorran) {
  CarpetaTemporal c;
  const std::string ruta = c / "pantalla.token";
  const std::string restos[] = {"pantalla.token.nuevo-1234", "pantalla.token.nuevo-"};
  const std::string ajenos[] = {"pantalla.token.nuevo", "pantalla.token.viejo-1234", "autoarranque.ok.nuevo-1234"};
  for (auto borrar :
       {+[](const std::string& r) { plataforma::borrar_restos_de_escritura(r); },
        +[](const std::string& r) { ASSERT_TRUE(plataforma::escribir_archivo_privado(r, bytes("t")).ok()); }}) {
    for (const auto& n : restos) ASSERT_TRUE(plataforma::escribir_archivo(c / n, bytes("token-a-medias")).ok());
    for (const auto& n : ajenos) ASSERT_TRUE(plataforma::escribir_archivo(c / n, bytes("ajeno")).ok());
    borrar(ruta);
    for (const auto& n : restos) EXPECT_FALSE(plataforma::existe(c / n)) << n;
    for (const auto& n : ajenos) EXPECT_EQ(plataforma::leer_archivo(c / n), bytes("ajeno")) << n;
  }
  EXPECT_EQ(plataforma::leer_archivo(ruta), bytes("t"));
}

// Only a regular file of at most the given size is read; a folder, a larger file or none is not.
TEST(Archivos, LeerArchivoRegularSoloLeeArchivosDelTamanoDado) {
  CarpetaTemporal c;
  ASSERT_TRUE(plataforma::escribir_archivo(c / "justo", std::vector<uint8_t>(4096, 'k')).ok());
  ASSERT_TRUE(plataforma::escribir_archivo(c / "grande", std::vector<uint8_t>(4097, 'k')).ok());
  ASSERT_TRUE(plataforma::escribir_archivo(c / "vacio", {}).ok());
  ASSERT_TRUE(plataforma::crear_carpetas(c / "carpeta").ok());
  EXPECT_EQ(plataforma::leer_archivo_regular(c / "justo", 4096), std::vector<uint8_t>(4096, 'k'));
  EXPECT_EQ(plataforma::leer_archivo_regular(c / "vacio", 4096), std::vector<uint8_t>{});
  for (const char* n : {"grande", "carpeta", "no-existe"}) {
    EXPECT_FALSE(plataforma::leer_archivo_regular(c / n, 4096).has_value()) << n;
  }
}

TEST(Archivos, UnirRutaUsaLaBarraInvertida) {
  struct Caso {
    const char *carpeta, *nombre, *ruta;
  } casos[] = {
      {"C:\\Users\\ana\\AppData\\Roaming", "es.orvane.didurodo",
       "C:\\Users\\ana\\AppData\\Roaming\\es.orvane.didurodo"},
      {"C:\\", "pantalla.token", "C:\\pantalla.token"},
      {"C:/datos/", "pantalla.token", "C:/datos/pantalla.token"},
  };
  for (const auto& c : casos) EXPECT_EQ(plataforma::unir_ruta(c.carpeta, c.nombre), c.ruta);
}

TEST(Archivos, CrearCarpetasHaceLosPadresYAceptaLasExistentes) {
  CarpetaTemporal c;
  const std::string hija = c / "a";
  ASSERT_TRUE(plataforma::crear_carpetas(hija + "\\b").ok());
  EXPECT_TRUE(plataforma::crear_carpetas(hija + "\\b").ok());
  EXPECT_TRUE(plataforma::existe(hija + "\\b"));
  RemoveDirectoryW(plataforma::windows::a_utf16(hija + "\\b").c_str());

  // A file in the way is a failure with the system's text.
  ASSERT_TRUE(plataforma::escribir_archivo(c / "f", bytes("x")).ok());
  auto r = plataforma::crear_carpetas(c / "f\\sub");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(std::regex_search(r.error(), std::regex(R"( \(os error \d+\)$)"))) << r.error();
}

TEST(Archivos, UnaEscrituraFallidaDaElTextoDelSistemaYDejaElDestinoIntacto) {
  CarpetaTemporal c;
  // The target is a folder: the replace is refused.
  const std::string destino = c / "ocupado";
  ASSERT_TRUE(plataforma::crear_carpetas(destino).ok());
  auto r = plataforma::escribir_archivo_privado(destino, bytes("token"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(std::regex_match(r.error(), std::regex(R"(\S(.*\S)? \(os error 5\))"))) << r.error();
  EXPECT_TRUE(plataforma::existe(destino));

  // A folder that does not exist: the text carries that error's code.
  auto r2 = plataforma::escribir_archivo_privado(c / "no\\existe", bytes("token"));
  ASSERT_FALSE(r2.ok());
  EXPECT_TRUE(std::regex_match(r2.error(), std::regex(R"(\S(.*\S)? \(os error 3\))"))) << r2.error();
}

TEST(TextoErrorSistema, MensajeSinEspaciosFinalesOCodigoSinMensaje) {
  struct Caso {
    int codigo;
    std::string patron;
  };
  const Caso casos[] = {
      {5, R"(\S(.*\S)? \(os error 5\))"},
      {2, R"(\S(.*\S)? \(os error 2\))"},
      {0x2345678, R"(OS Error 36984440 \(FormatMessageW\(\) returned error \d+\))"},
  };
  for (const auto& c : casos) {
    const std::string t = plataforma::texto_error_sistema(c.codigo);
    EXPECT_TRUE(std::regex_match(t, std::regex(c.patron))) << c.codigo << ": " << t;
    EXPECT_EQ(t.find_first_of("\r\n\t"), std::string::npos) << t;
  }
}

TEST(CarpetaDatos, EsLaCarpetaRoamingDelUsuario) {
  auto carpeta = plataforma::carpeta_datos_usuario();
  ASSERT_TRUE(carpeta.has_value());
  wchar_t esperado[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"APPDATA", esperado, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(*carpeta, plataforma::windows::a_utf8(std::wstring(esperado, n)));
}

}  // namespace
