// Linux: the engine settings of the program's web views, and telling a machine without a usable
// GPU by its render nodes.
#include "plataforma/linux/ajustes_web.h"

#include <dirent.h>
#include <unistd.h>

#include <cstring>

namespace plataforma::gtk {

WebKitSettings* crear_ajustes_web() {
  WebKitSettings* ajustes = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(ajustes, FALSE);
  // The page's heartbeat and countdown must keep their pace while its window is hidden.
  WebKitFeatureList* lista = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(lista); ++i) {
    WebKitFeature* f = webkit_feature_list_get(lista, i);
    if (std::strcmp(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling") == 0) {
      webkit_settings_set_feature_enabled(ajustes, f, FALSE);
    }
  }
  webkit_feature_list_unref(lista);
  // Composited drawing on the CPU redraws the whole window for every frame: a shown code's ring
  // then took one and a half cores, and the first frame after a start waited over a second for
  // the software GL to come up. Without a GPU, WebKit draws only what changed, 3D transforms
  // included.
  if (dibujo_por_software()) {
    webkit_settings_set_hardware_acceleration_policy(ajustes, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return ajustes;
}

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
