#pragma once
// Values fixed when the program is built.
namespace marco::textos {

extern const char* const version;
extern const char* const identificador;
extern const char* const origen_servicio;      // e.g. "https://localhost:47443"
extern const char* const ca_extra_pem;         // extra trusted CA (PEM), empty in a release build
extern const char* const script_puente;        // defines the global bridge object
extern const char* const script_autoarranque;  // adds the start-with-the-session member
extern const char* const script_http;          // adds the fetch member

}  // namespace marco::textos
