/*
 * Supplies one JavaScript source, fixed at compile time, that replaces the page's fetch,
 * XMLHttpRequest open/send/setRequestHeader/abort, navigator.sendBeacon and
 * HTMLFormElement.submit, and adds a capturing submit listener. Each wrapper tests the outgoing
 * body. A Blob, a FormData holding any Blob entry, or a ReadableStream is read into an ArrayBuffer
 * through the saved Response or Request constructor, then sent with the saved original function.
 * Any other body goes through untouched. All originals are captured before anything is replaced,
 * so the wrappers never call one another.
 */
#include "platform/gtk/body_safety_script.h"

namespace tovaren::platform::gtk {

// Content-Type survives the conversion: `new Response(body)` gives the type
// that the browser would have sent (the multipart boundary of a FormData,
// a Blob's own type), and a type that the page set itself is kept.
// Multipart form submissions that carry a chosen file to a non-web address
// cannot be rewritten from script, so they are stopped.
std::string_view body_safety_script() {
  // In the XHR wrapper, a synchronous request with such a body throws, because the bytes only
  // arrive asynchronously. The pending set lets abort() or a new open() cancel the deferred send
  // if either comes before the bytes arrive. The typed set keeps a Content-Type that the page
  // already set. The wrapped sendBeacon returns true at once and posts with keepalive. Example: a
  // FormData holding only text fields is not risky and is sent as is. A fetch whose Request input
  // carries any body is rebuilt, unless its method is GET or HEAD.
  static constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  const G = globalThis;
  const Blob_ = G.Blob, FormData_ = G.FormData, Response_ = G.Response, Request_ = G.Request;
  const Stream_ = G.ReadableStream;
  const fetch_ = G.fetch;
  if (!Blob_ || !Response_ || !fetch_) return;
  const entries = FormData_ ? FormData_.prototype.entries : null;
  const hasFile = fd => {
    for (const [, v] of entries.call(fd)) if (v instanceof Blob_) return true;
    return false;
  };
  const risky = b => b instanceof Blob_ || (FormData_ && b instanceof FormData_ && hasFile(b)) ||
    (Stream_ && b instanceof Stream_);
  const bytesOf = async body => {
    const r = new Response_(body);
    return [await r.arrayBuffer(), r.headers.get('content-type')];
  };

  const viaBytes = async (input, init) => {
    const req = new Request_(input, init);
    if (req.method === 'GET' || req.method === 'HEAD') return fetch_(req);
    const buf = await req.clone().arrayBuffer();
    return fetch_(new Request_(req, { body: buf }));
  };
  G.fetch = function fetch(input, init) {
    const wrapped = input instanceof Request_ && input.body !== null && input.body !== undefined;
    if (!wrapped && !(init && risky(init.body))) return fetch_.apply(this, arguments);
    return viaBytes(input, init);
  };

  const XHR = G.XMLHttpRequest;
  if (XHR) {
    const P = XHR.prototype;
    const open_ = P.open, send_ = P.send, setHeader_ = P.setRequestHeader, abort_ = P.abort;
    const sync = new WeakSet(), typed = new WeakSet(), pending = new WeakSet();
    P.open = function open(method, url, async) {
      if (arguments.length > 2 && !async) sync.add(this); else sync.delete(this);
      typed.delete(this);
      pending.delete(this);
      return open_.apply(this, arguments);
    };
    P.setRequestHeader = function setRequestHeader(name) {
      if (String(name).toLowerCase() === 'content-type') typed.add(this);
      return setHeader_.apply(this, arguments);
    };
    P.abort = function abort() {
      pending.delete(this);
      return abort_.apply(this, arguments);
    };
    P.send = function send(body) {
      if (!risky(body)) return send_.apply(this, arguments);
      if (sync.has(this)) throw new DOMException('A file body needs an asynchronous request', 'NotSupportedError');
      pending.add(this);
      bytesOf(body).then(([buf, type]) => {
        if (!pending.has(this)) return;
        pending.delete(this);
        if (type && !typed.has(this)) setHeader_.call(this, 'Content-Type', type);
        send_.call(this, buf);
      }).catch(() => {});
    };
  }

  const nav = G.navigator;
  if (nav && nav.sendBeacon) {
    const beacon_ = nav.sendBeacon;
    nav.sendBeacon = function sendBeacon(url, data) {
      if (!risky(data)) return beacon_.apply(this, arguments);
      bytesOf(data).then(([buf, type]) => fetch_(url, {
        method: 'POST', body: buf, keepalive: true, credentials: 'include',
        headers: type ? { 'Content-Type': type } : {},
      })).catch(() => {});
      return true;
    };
  }

  const Form = G.HTMLFormElement;
  if (Form) {
    const over = (s, attr) => !!(s && s.hasAttribute && s.hasAttribute(attr));
    const blocked = (form, submitter) => {
      const method = over(submitter, 'formmethod') ? submitter.formMethod : form.method;
      const enctype = over(submitter, 'formenctype') ? submitter.formEnctype : form.enctype;
      const action = over(submitter, 'formaction') ? submitter.formAction : form.action;
      if (method !== 'post' || enctype !== 'multipart/form-data') return false;
      let protocol = '';
      try { protocol = new URL(action, document.baseURI).protocol; } catch (e) { return false; }
      if (protocol === 'http:' || protocol === 'https:') return false;
      return Array.from(form.elements).some(el => el.type === 'file' && el.files && el.files.length > 0);
    };
    G.addEventListener('submit', e => {
      if (e.target instanceof Form && blocked(e.target, e.submitter)) {
        e.preventDefault();
        console.warn('A form with a file cannot be sent to ' + e.target.action);
      }
    }, true);
    const submit_ = Form.prototype.submit;
    Form.prototype.submit = function submit() {
      if (blocked(this, null)) {
        console.warn('A form with a file cannot be sent to ' + this.action);
        return;
      }
      return submit_.apply(this, arguments);
    };
  }
})();
)JS";
  // The literal has static storage, so the returned view stays valid for the whole program and
  // callers may keep it without copying.
  return kScript;
}

}  // namespace tovaren::platform::gtk
