#include "host/network_lockdown.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <string>

#include "host/owned.hpp"

namespace qola::host {

namespace {

using ProxySettingsPtr = Owned<WebKitNetworkProxySettings, webkit_network_proxy_settings_free>;

// The key under which the data manager keeps the held port for as long as it lives.
constexpr char kHeldPortKey[] = "qola-refusing-proxy-port";

// A loopback port bound by this process and never listened on: the kernel answers every connection
// to it with a reset straight away, and no other program can listen on it while we hold it (the
// socket is bound without address reuse). Null when no loopback port can be had.
GObjectPtr<GSocket> hold_refusing_port() {
  GError* error = nullptr;
  auto socket = adopt(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
  ErrorPtr socket_error(error);
  if (!socket) return nullptr;
  auto loopback = adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  auto any_port = adopt(g_inet_socket_address_new(loopback.get(), 0));
  if (!g_socket_bind(socket.get(), any_port.get(), FALSE, &error)) {
    ErrorPtr bind_error(error);
    return nullptr;
  }
  return socket;
}

unsigned port_of(GSocket* socket) {
  GError* error = nullptr;
  auto address = adopt(g_socket_get_local_address(socket, &error));
  ErrorPtr address_error(error);
  if (!address || !G_IS_INET_SOCKET_ADDRESS(address.get())) return 0;
  return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address.get()));
}

}  // namespace

void close_network(WebKitWebsiteDataManager* data_manager) {
  GObjectPtr<GSocket> held = hold_refusing_port();
  // Without a loopback port of our own (no loopback interface, or no descriptors left) the proxy
  // names port 0: nothing can listen there, and the engine connects to it as written, so it is
  // refused just the same.
  const unsigned port = held ? port_of(held.get()) : 0;
  // An address, not a name: reaching the proxy needs no name lookup. With an http proxy the engine
  // resolves no page address either (the proxy would), so not even DNS queries leave.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  // No host is exempt, loopback included: those are exactly the addresses a page on this machine
  // could otherwise reach. The default proxy also serves ws: and wss:.
  ProxySettingsPtr settings(webkit_network_proxy_settings_new(proxy.c_str(), nullptr));
  webkit_website_data_manager_set_network_proxy_settings(
      data_manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings.get());
  if (held) {
    g_object_set_data_full(G_OBJECT(data_manager), kHeldPortKey, held.release(), g_object_unref);
  }
}

}  // namespace qola::host
