// How the Linux backend tells a machine that draws on the CPU: by its GPU render nodes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "plataforma/linux/ajustes_web.h"

namespace {

TEST(AjustesWebLinux, SinNodoDeRenderDeLaGpuSeDibujaPorSoftware) {
  struct Caso {
    const char* nombre;
    std::vector<std::string> archivos;  // created in the folder
    bool software;
  };
  const std::vector<Caso> casos = {
      {"carpeta vacia", {}, true},
      {"solo la tarjeta, sin nodo de render", {"card0"}, true},
      {"nodo de render", {"card0", "renderD128"}, false},
  };
  for (const auto& c : casos) {
    char plantilla[] = "/tmp/dri-XXXXXX";
    ASSERT_NE(mkdtemp(plantilla), nullptr);
    const std::string dir = plantilla;
    for (const auto& a : c.archivos) {
      if (FILE* f = std::fopen((dir + "/" + a).c_str(), "w")) std::fclose(f);
    }
    EXPECT_EQ(plataforma::gtk::dibujo_por_software(dir), c.software) << c.nombre;
    for (const auto& a : c.archivos) unlink((dir + "/" + a).c_str());
    rmdir(dir.c_str());
  }
  EXPECT_TRUE(plataforma::gtk::dibujo_por_software("/no/existe/dri"));
}

}  // namespace
