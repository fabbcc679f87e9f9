/*
 * Supplies the JavaScript that makes a page load its lazy parts and then hands its HTML to the
 * host. The script scrolls to the bottom, waits, and stops when the height holds or the passes are
 * used up. It cleans a clone, so the live document keeps its elements, and posts the result over
 * the first channel it finds. A flag on window turns away a second run until the first one starts
 * to send.
 */
#include "app/features/local_agents/logic/eyes/page_render_script.h"

const QString& pageRenderScript()
{
    // The arg calls fill PASSES, SETTLE and MAX in that order, so any further percent sign
    // followed by a digit in the script would be taken for a placeholder. With 2 passes and 450
    // ms, a page of steady height is captured after about 900 ms, one that keeps growing after
    // about 1350 ms.
    static const QString script = QStringLiteral(R"js((function () {
  if (window.__halvornEyesRunning) return;
  window.__halvornEyesRunning = true;
  var PASSES = %1, SETTLE = %2, MAX = %3;
  var passes = 0, lastHeight = -1;
  function send(text) {
    window.__halvornEyesRunning = false;
    try {
      if (window.chrome && window.chrome.webview && window.chrome.webview.postMessage) {
        window.chrome.webview.postMessage(text);
        return;
      }
    } catch (e) {}
    try {
      if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.halvornEyes) {
        window.webkit.messageHandlers.halvornEyes.postMessage(text);
        return;
      }
    } catch (e) {}
    window.__halvornEyes = text;
  }
  function finish() {
    var html = '';
    try {
      var clone = document.documentElement.cloneNode(true);
      var quiet = clone.querySelectorAll('script, style, noscript, template');
      for (var i = 0; i < quiet.length; i++) quiet[i].textContent = '';
      var gone = clone.querySelectorAll('svg, canvas');
      for (var j = 0; j < gone.length; j++) if (gone[j].parentNode) gone[j].parentNode.removeChild(gone[j]);
      html = '<html>' + clone.innerHTML + '</html>';
    } catch (e) {
      try { html = document.documentElement.outerHTML; } catch (e2) { html = ''; }
    }
    send(html.length > MAX ? html.substring(0, MAX) : html);
  }
  function pass() {
    var height = document.body ? document.body.scrollHeight : 0;
    if (passes >= PASSES || (passes > 0 && height === lastHeight)) { finish(); return; }
    lastHeight = height;
    passes++;
    window.scrollTo(0, height);
    setTimeout(pass, SETTLE);
  }
  setTimeout(pass, SETTLE);
})();)js")
                                      .arg(kPageRenderPasses)
                                      .arg(kPageRenderSettleMs)
                                      .arg(kPageRenderMaxChars);
    return script;
}
