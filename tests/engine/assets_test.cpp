// The asset server as the real page meets it: which paths give the document, which the bridge, the
// policy header on each, that the engine enforces that policy, and the window's icon.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "core/content_policy.hpp"
#include "core/embedded_assets.hpp"
#include "core/facts.hpp"
#include "core/icon_choice.hpp"
#include "engine.hpp"
#include "files.hpp"
#include "x11_window.hpp"

namespace qola::testing {
namespace {

using AssetServer = EngineTest;
using ContentPolicy = EngineTest;
using WindowIcon = EngineTest;

// The policy the asset server must send with every HTML answer, computed from the same inputs.
std::string expected_policy() {
  const auto& context = engine().host->context();
  const auto& security = context.config.app.security;
  return core::effective_policy(security.content_security_policy, security.exempt_directives,
                                context.assets.hashes("/index.html"));
}

// One own-origin GET from inside the page: what the page can see of the answer.
std::string fetch_facts(const std::string& path) {
  return engine().run(
      "const response = await fetch(" + js_literal(path) +
      ");"
      "const text = await response.text();"
      "return [response.status, response.headers.get('content-type'),"
      "  response.headers.get('content-security-policy'), text.startsWith('<!DOCTYPE html>'),"
      "  text.length];");
}

TEST_F(AssetServer, DocumentPathsGiveTheDocumentWithThePolicy) {
  auto& shell = engine();
  const std::string length = shell.run("return (await (await fetch('/index.html')).text()).length");
  ASSERT_NE(length.rfind("error", 0), 0u) << length;
  // Status, content type, policy header, begins with the document type, length.
  const std::string expected =
      "[200,\"text/html\"," + js_literal(expected_policy()) + ",true," + length + "]";
  for (const char* path : {"/", "/index", "/index.html", "/index.html?x=1#y", "/favicon.ico",
                           "/no/such/thing", "/no/such/thing/", "/desktop-bridge", "/%ZZ"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fetch_facts(path), expected);
  }
}

// The SHA-256 of an asset as the host's store holds it, in lowercase hexadecimal.
std::string digest_of(const std::string& key) {
  const auto plain = engine().host->context().assets.get(key);
  return plain ? sha256_hex(plain->data(), plain->size()) : "missing";
}

std::string size_of(const std::string& key) {
  const auto plain = engine().host->context().assets.get(key);
  return plain ? std::to_string(plain->size()) : "-1";
}

// Many fetches of the document at once, with a few of the bridge among them: every answer is the
// whole asset, byte for byte, with its own headers, and serving them decompressed nothing again.
TEST_F(AssetServer, ConcurrentFetchesEachGetTheWholeAsset) {
  const auto& store = engine().host->context().assets;
  const std::size_t decompressions = store.decompressions();
  ASSERT_LE(decompressions, store.tables().assets.size());

  const std::string verdict = engine().run(
      "const expected = {"
      "  document: [200, 'text/html', " +
      js_literal(expected_policy()) + ", " + size_of("/index.html") + ", " +
      js_literal(digest_of("/index.html")) +
      "],"
      "  bridge: [200, 'text/javascript', null, " +
      size_of("/desktop-bridge.js") + ", " + js_literal(digest_of("/desktop-bridge.js")) + R"JS(]
      };
      const hex = (buffer) =>
        [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join('');
      const facts = async (path) => {
        const response = await fetch(path, { cache: 'no-store' });
        const body = await response.arrayBuffer();
        return [response.status, response.headers.get('content-type'),
          response.headers.get('content-security-policy'), body.byteLength,
          hex(await crypto.subtle.digest('SHA-256', body))];
      };
      // All started before any is awaited; the bridge's requests fall among the document's.
      const kinds = [];
      const answers = [];
      for (let i = 0; i < 100; ++i) {
        answers.push(facts('/index.html?fetch=' + i));
        kinds.push('document');
        if (i % 12 === 5) {
          answers.push(facts('/desktop-bridge.js?fetch=' + i));
          kinds.push('bridge');
        }
      }
      const settled = await Promise.all(answers);
      const right = { document: 0, bridge: 0 };
      let wrong = null;
      settled.forEach((answer, i) => {
        if (JSON.stringify(answer) === JSON.stringify(expected[kinds[i]])) ++right[kinds[i]];
        else wrong ??= [kinds[i], answer];
      });
      return [right.document, right.bridge, wrong];)JS");
  // Every document answer and every bridge answer (8 of them) right; none wrong.
  EXPECT_EQ(verdict, "[100,8,null]");
  EXPECT_EQ(store.decompressions(), decompressions);
  // The engine read no more answers at once than the server allows, and this many requests
  // reached that limit.
  EXPECT_EQ(engine().host->asset_server().most_transfers_at_once(), host::kAssetTransfersAtOnce);
}

// Fetches the page gives up, whether their answers were waiting or under way, leave the server
// serving: later fetches all get the whole document.
TEST_F(AssetServer, AbortedFetchesLeaveTheServerServing) {
  const std::string verdict = engine().run("const length = " + size_of("/index.html") + R"JS(;
      const controller = new AbortController();
      const given_up = [];
      for (let i = 0; i < 60; ++i) {
        given_up.push(fetch('/index.html?abort=' + i, { cache: 'no-store',
            signal: controller.signal })
          .then((response) => response.arrayBuffer())
          .then((body) => (body.byteLength === length ? 'whole' : 'cut'),
                (error) => error.name));
      }
      await new Promise((resolve) => setTimeout(resolve, 2));
      controller.abort();
      const outcomes = new Set(await Promise.all(given_up));
      outcomes.delete('whole');
      outcomes.delete('AbortError');
      const later = await Promise.all(Array.from({ length: 20 }, async (_, i) => {
        const response = await fetch('/index.html?later=' + i, { cache: 'no-store' });
        return (await response.arrayBuffer()).byteLength === length;
      }));
      return [[...outcomes], later.filter((whole) => whole).length];)JS");
  // Each given-up fetch either finished whole or was aborted; all 20 later ones are whole.
  EXPECT_EQ(verdict, "[[],20]");
  EXPECT_LE(engine().host->asset_server().most_transfers_at_once(), host::kAssetTransfersAtOnce);
}

// The document the window loaded, as the engine itself received it (not through fetch). The
// engine gives no header table for a response of a custom scheme, so the policy of this load is
// checked by its effect (ContentPolicy below).
TEST_F(AssetServer, LoadedDocumentIsHtml) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(engine().view());
  ASSERT_NE(resource, nullptr);
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  ASSERT_NE(response, nullptr);
  EXPECT_STREQ(webkit_uri_response_get_mime_type(response), "text/html");
  EXPECT_EQ(webkit_uri_response_get_status_code(response), 200u);
  EXPECT_EQ(engine().run("return [document.contentType, document.characterSet]"),
            "[\"text/html\",\"UTF-8\"]");
}

TEST_F(AssetServer, BridgeIsScriptWithoutPolicy) {
  auto& shell = engine();
  const std::string facts = shell.run(
      "const plain = await (await fetch('/desktop-bridge.js')).text();"
      "const response = await fetch('/desktop-bridge.js?x');"
      "const text = await response.text();"
      "const blob = await (await fetch('/desktop-bridge.js?x#y')).blob();"
      "return [response.status, response.headers.get('content-type'), blob.type,"
      "  response.headers.get('content-security-policy'), text === plain,"
      "  text.includes('QOLADesktop'), text.includes('<!DOCTYPE')];");
  // Status, content type (header and as a Blob), policy header, same text, the bridge, not HTML.
  EXPECT_EQ(facts, "[200,\"text/javascript\",\"text/javascript\",null,true,true,false]");
}

// The policy text checked from first principles, not through the function that builds it: the
// page hashes what it was served (the bridge's bytes, and the text of each script element of the
// document that has content) and compares with the header the document came with.
TEST_F(AssetServer, PolicyListsTheServedScriptsByHash) {
  auto& shell = engine();
  const std::string verdict = shell.run(R"JS(
    const sha = async (text) => {
      const bytes = typeof text === 'string' ? new TextEncoder().encode(text) : text;
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      return "'sha256-" + btoa(String.fromCharCode(...digest)) + "'";
    };
    const response = await fetch('/');
    const policy = response.headers.get('content-security-policy');
    const html = await response.text();
    const bridge = new Uint8Array(await (await fetch('/desktop-bridge.js')).arrayBuffer());
    const parsed = new DOMParser().parseFromString(html, 'text/html');
    const inline = [...parsed.querySelectorAll('script')].map((s) => s.text).filter((t) => t);
    const hashes = [await sha(bridge)];
    for (const text of inline) hashes.push(await sha(text));
    const directives = policy.split(';').map((d) => d.trim().split(/ +/));
    const find = (name) => directives.filter((d) => d[0] === name).map((d) => d.slice(1));
    return [
      JSON.stringify(find('script-src')) ===
          JSON.stringify([["'self'", "'unsafe-eval'", ...hashes]]),
      JSON.stringify(find('style-src')) === JSON.stringify([["'self'", "'unsafe-inline'"]]),
      inline.length,
      /nonce/i.test(policy),
      directives.map((d) => d[0]).sort().join(','),
    ];
  )JS");
  // script-src and style-src as expected, one inline script element, no nonce, ten directives.
  EXPECT_EQ(verdict,
            "[true,true,1,false,\"base-uri,connect-src,default-src,font-src,frame-src,img-src,"
            "object-src,script-src,style-src,worker-src\"]");
}

TEST_F(ContentPolicy, OnlyListedInlineScriptsRun) {
  auto& shell = engine();
  // The document's own inline script is listed by hash and has run.
  EXPECT_EQ(shell.run("return window.QOLA && window.QOLA.APP_VERSION"),
            "\"" + std::string(core::kVersion) + "\"");
  // 'unsafe-eval' is in force.
  EXPECT_EQ(shell.run("return eval('1+1')"), "2");
  EXPECT_EQ(shell.run("return new Function('return 3')()"), "3");
  // A script added later is not in the hash list: refused, and reported as a violation.
  const std::string outcome = shell.run(R"JS(
    const seen = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      seen.push([event.blockedURI, event.effectiveDirective, event.disposition]);
    });
    const script = document.createElement('script');
    script.textContent = 'window.__unlisted = true;';
    document.body.append(script);
    const handler = document.createElement('div');
    handler.setAttribute('onclick', 'window.__handler = true;');
    document.body.append(handler);
    handler.click();
    for (let i = 0; i < 50 && seen.length < 2; ++i) await new Promise((r) => setTimeout(r, 20));
    return [window.__unlisted === true, window.__handler === true, seen];
  )JS");
  // Neither ran; each was reported as an enforced violation.
  EXPECT_EQ(outcome,
            "[false,false,[[\"inline\",\"script-src-elem\",\"enforce\"],"
            "[\"inline\",\"script-src-attr\",\"enforce\"]]]");
}

// _NET_WM_ICON holds width, height, then one ARGB value per pixel, rows top-down.
TEST_F(WindowIcon, WindowCarriesTheDefaultIcon) {
  const XWindowFacts facts = main_window_facts();
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_GE(facts.icon.size(), 2u);
  EXPECT_EQ(facts.icon[0], 32u);
  EXPECT_EQ(facts.icon[1], 32u);
  ASSERT_EQ(facts.icon.size(), 2u + 32u * 32u);

  // The pixels are those of the embedded 32-pixel image, channels in their places.
  const auto images = generated::icon_images();
  const core::IconImage* image = core::nearest_icon(images, 32);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->size, 32);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, image->png.data(), image->png.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  int mismatches = 0, opaque = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const guchar* p = pixels + y * stride + x * 4;
      const unsigned long argb = (static_cast<unsigned long>(p[3]) << 24) |
                                 (static_cast<unsigned long>(p[0]) << 16) |
                                 (static_cast<unsigned long>(p[1]) << 8) | p[2];
      if ((facts.icon[2 + y * 32 + x] & 0xffffffffUL) != argb) ++mismatches;
      if (p[3] == 255) ++opaque;
    }
  }
  g_object_unref(loader);
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(opaque, 0);
}

}  // namespace
}  // namespace qola::testing
