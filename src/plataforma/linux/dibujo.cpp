// Linux: telling a machine without a usable GPU by its render nodes.
#include "plataforma/linux/dibujo.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>

namespace plataforma::gtk {

bool dibujo_por_software(const std::string& carpeta_dri) {
  DIR* d = opendir(carpeta_dri.c_str());
  if (!d) return true;
  bool gpu = false;
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, "renderD", 7) == 0 &&
        access((carpeta_dri + "/" + e->d_name).c_str(), R_OK | W_OK) == 0) {
      gpu = true;
      break;
    }
  }
  closedir(d);
  return !gpu;
}

}  // namespace plataforma::gtk
