// The scripts and style that vantro-pdf adds to a page (WebKitGTK engine).
#pragma once

// Runs before the page's first script, in the page's own world and in
// every frame: the page's calls for a print, or for a dialog nobody will
// ever see, return at once. (window.print() while the engine prints
// crashes WebKit's web process; mdBook's print pages make that call.)
inline constexpr const char* quietPageScript = R"((() => {
  const quiet = { print() {}, alert() {}, confirm() { return false; }, prompt() { return null; } };
  for (const [name, value] of Object.entries(quiet)) {
    Object.defineProperty(window, name, { value, writable: true, enumerable: true, configurable: false });
  }
})();)";

// Readies the loaded page for the print, as the body of an async function
// run in a script world of its own (the page's scripts cannot change what
// it sees) with the argument `limit`, the widest content in CSS pixels
// that the engine's own print shrink can take. In order:
// - lazy images and frames load now, as they would once scrolled to, and
//   the images are waited for (up to `lazyWait` milliseconds);
// - web fonts finish loading;
// - content the engine would skip while off screen
//   (content-visibility: auto, which WebKit then prints blank) is shown;
// - the page's scripts get two more frames, as in a visible view;
// - content wider than `limit` is zoomed down until it fits, measured
//   again after each zoom; the engine keeps text at a minimum size (9 px),
//   so zooming stops helping once only such text is too wide, and that
//   text then wraps (long preformatted lines, long words, table cells)
//   rather than being cut at the right.
// Returns the width, as zoomed, that it measured last (before wrapping).
inline constexpr const char* settleScript = R"(
const lazyWait = 10000, frameWait = 500;
const within = (ms, promise) => Promise.race([promise, new Promise((done) => setTimeout(done, ms))]);
const root = document.documentElement;
if (!root) return 0;

const lazy = Array.from(document.querySelectorAll('img[loading="lazy" i], iframe[loading="lazy" i]'));
for (const element of lazy) element.loading = "eager";
const pending = lazy.filter((element) => element instanceof HTMLImageElement && !element.complete);
await within(lazyWait, Promise.all(pending.map((image) => new Promise((done) => {
  image.addEventListener("load", done, { once: true });
  image.addEventListener("error", done, { once: true });
}))));
await within(lazyWait, document.fonts.ready);

// Elements that rules or their own style attribute give content-visibility:
// auto, found through the style sheets rather than by asking every element.
const autoSelectors = [];
const collect = (rules) => {
  for (const rule of rules) {
    if (rule.selectorText && rule.style.getPropertyValue("content-visibility") === "auto") {
      autoSelectors.push(rule.selectorText);
    }
    if (rule.cssRules) collect(rule.cssRules);
  }
};
for (const sheet of document.styleSheets) {
  try { collect(sheet.cssRules); } catch (unreadable) {}
}
autoSelectors.push('[style*="content-visibility" i]');
for (const selector of autoSelectors) {
  let found = [];
  try { found = document.querySelectorAll(selector); } catch (notASelector) {}
  for (const element of found) {
    if (getComputedStyle(element).contentVisibility === "auto") {
      element.style.setProperty("content-visibility", "visible", "important");
    }
  }
}
await within(frameWait, new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

const width = () => Math.max(root.scrollWidth, document.body ? document.body.scrollWidth : 0);
let zoom = 1, wide = width();
for (let round = 0; round < 8 && wide > limit; ++round) {
  const next = zoom * limit / wide;
  root.style.zoom = String(next);
  const nextWide = width() * next;
  if (nextWide > wide * 0.99) {  // what is left is text at its minimum size
    root.style.zoom = String(zoom);
    break;
  }
  zoom = next;
  wide = nextWide;
}
// Each measurement lays the whole page out again, which takes seconds on
// a page of a thousand printed pages: the wrapping is not measured.
if (wide > limit) {
  const wrap = document.createElement("style");
  wrap.textContent = "* { overflow-wrap: anywhere !important; } pre, pre * { white-space: pre-wrap !important; }";
  (document.head || root).appendChild(wrap);
}
return wide;
)";
