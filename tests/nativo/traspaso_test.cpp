#include "marco/traspaso.h"

#include <gtest/gtest.h>

namespace {

using marco::leer_traspaso;

plataforma::Traspaso mensaje(uint32_t etiqueta, const std::string& datos) {
  plataforma::Traspaso t;
  t.etiqueta = etiqueta;
  t.datos.assign(datos.begin(), datos.end());
  return t;
}

TEST(Traspaso, LasDosFormasDanElMismoResultado) {
  const std::string carpeta = "/home/ana/mis|cosas";
  // With NUL separators a "|" inside the folder survives; with "|" separators it cannot.
  auto nul = leer_traspaso(mensaje(1543, std::string("/home/ana") + '\0' + "--oculto"));
  auto barra = leer_traspaso(mensaje(1542, "/home/ana|--oculto"));
  ASSERT_TRUE(nul && barra);
  for (const auto& d : {*nul, *barra}) {
    EXPECT_EQ(d.cwd, "/home/ana");
    EXPECT_EQ(d.argumentos, std::vector<std::string>{"--oculto"});
  }
  auto con_barra = leer_traspaso(marco::codificar_traspaso(carpeta, {"/usr/bin/orvane-didurodo", "--oculto"}));
  ASSERT_TRUE(con_barra);
  EXPECT_EQ(con_barra->cwd, carpeta);
  EXPECT_EQ(con_barra->argumentos, (std::vector<std::string>{"/usr/bin/orvane-didurodo", "--oculto"}));
}

TEST(Traspaso, CodificacionExacta) {
  auto t = marco::codificar_traspaso("/tmp", {"prog", "a b", ""});
  EXPECT_EQ(t.etiqueta, 1543u);
  EXPECT_EQ(std::string(t.datos.begin(), t.datos.end()), std::string("/tmp\0prog\0a b\0", 14));
  // Text that is not valid UTF-8 travels as U+FFFD.
  auto r = marco::codificar_traspaso("", {"x\xff"});
  EXPECT_EQ(std::string(r.datos.begin(), r.datos.end()), std::string("\0x\xEF\xBF\xBD", 5));
}

TEST(Traspaso, Casos1542YOtrasEtiquetas) {
  // 1542 reads up to the first NUL only.
  auto d = leer_traspaso(mensaje(1542, std::string("/d|a|b") + '\0' + "|ignorado"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->cwd, "/d");
  EXPECT_EQ(d->argumentos, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(leer_traspaso(mensaje(7, "/d")));
  auto vacio = leer_traspaso(mensaje(1543, ""));
  ASSERT_TRUE(vacio);
  EXPECT_EQ(vacio->cwd, "");
  EXPECT_TRUE(vacio->argumentos.empty());
}

TEST(Traspaso, ReemplazoDeTextoInvalido) {
  const struct {
    std::string entrada, salida;
  } casos[] = {
      {"abc", "abc"},
      {"\xc3\xa1", "\xc3\xa1"},
      {"\xc3", "\xEF\xBF\xBD"},
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not text
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"a\x80z", "a\xEF\xBF\xBDz"},
  };
  for (const auto& c : casos) EXPECT_EQ(marco::utf8_con_reemplazo(c.entrada), c.salida) << c.entrada;
}

}  // namespace
