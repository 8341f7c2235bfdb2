// WebKitGTK ends the whole process when the private scheme's handler reads a
// request body that holds a Blob or File. Injected at document start into
// every frame, this script turns such bodies into plain bytes before they
// leave the page; every other body goes out untouched. Content-Type survives
// the conversion: a Blob's own type, the boundary of the multipart body made
// here, or the type that the page set itself. A multipart form that carries a
// chosen file to a non-web address cannot be rewritten from script, so it is
// stopped.
(() => {
  'use strict';
  const G = globalThis;
  const Blob_ = G.Blob, FormData_ = G.FormData, Response_ = G.Response, Request_ = G.Request, Headers_ = G.Headers;
  const Stream_ = G.ReadableStream;
  const fetch_ = G.fetch;
  if (!Blob_ || !Response_ || !Request_ || !fetch_) return;
  const entries = FormData_ ? FormData_.prototype.entries : null;
  const isFormWithFile = b => {
    if (!FormData_ || !(b instanceof FormData_)) return false;
    for (const [, v] of entries.call(b)) if (v instanceof Blob_) return true;
    return false;
  };
  const needsBytes = b => b instanceof Blob_ || (Stream_ && b instanceof Stream_);

  // WebKit cannot read a FormData that holds a file even from script, so the
  // multipart body is put together here, as a Blob, by the HTML rules.
  const crlf = s => String(s).replace(/\r\n|\r|\n/g, '\r\n');
  const quoted = s => crlf(s).replace(/\r/g, '%0D').replace(/\n/g, '%0A').replace(/"/g, '%22');
  const multipart = fd => {
    let boundary = '----tovarenformboundary';
    for (let i = 0; i < 16; i++) boundary += 'abcdefghijklmnopqrstuvwxyz0123456789'[Math.floor(Math.random() * 36)];
    const parts = [];
    for (const [name, value] of entries.call(fd)) {
      let head = '--' + boundary + '\r\nContent-Disposition: form-data; name="' + quoted(name) + '"';
      if (value instanceof Blob_) {
        const file = typeof value.name === 'string' ? value.name : 'blob';
        head += '; filename="' + quoted(file) + '"\r\nContent-Type: ' + (value.type || 'application/octet-stream');
        parts.push(head + '\r\n\r\n', value, '\r\n');
      } else {
        parts.push(head + '\r\n\r\n' + crlf(value) + '\r\n');
      }
    }
    parts.push('--' + boundary + '--\r\n');
    return new Blob_(parts, { type: 'multipart/form-data; boundary=' + boundary });
  };
  // The same init, a FormData with a file replaced by its multipart Blob.
  const safeInit = (input, init) => {
    if (!init || !isFormWithFile(init.body)) return init;
    const body = multipart(init.body);
    const headers = new Headers_(init.headers !== undefined ? init.headers : (input instanceof Request_ ? input.headers : undefined));
    if (!headers.has('content-type')) headers.set('content-type', body.type);
    return Object.assign({}, init, { body, headers });
  };
  const bytesOf = async body => {
    const r = new Response_(body);
    return [await r.arrayBuffer(), r.headers.get('content-type')];
  };

  class Request extends Request_ {
    constructor(input, init) { super(input, safeInit(input, init)); }
  }
  G.Request = Request;

  const viaBytes = async (input, init) => {
    const req = new Request_(input, init);
    if (req.method === 'GET' || req.method === 'HEAD') return fetch_(req);
    let buf;
    try {
      buf = await req.clone().arrayBuffer();
    } catch (e) {
      throw new TypeError('This request body cannot be sent: ' + e.message);
    }
    return fetch_(new Request_(req, { body: buf }));
  };
  G.fetch = function fetch(input, init) {
    init = safeInit(input, init);
    const hasBody = input instanceof Request_ && input.body !== null && input.body !== undefined;
    if (!hasBody && !(init && needsBytes(init.body))) return fetch_.call(this, input, init);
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
      if (isFormWithFile(body)) body = multipart(body);
      if (!needsBytes(body)) return send_.apply(this, arguments);
      if (sync.has(this)) throw new DOMException('A file body needs an asynchronous request', 'NotSupportedError');
      pending.add(this);
      bytesOf(body).then(([buf, type]) => {
        if (!pending.has(this)) return;
        pending.delete(this);
        if (type && !typed.has(this)) setHeader_.call(this, 'Content-Type', type);
        send_.call(this, new Uint8Array(buf));
      }).catch(() => {});
    };
  }

  const nav = G.navigator;
  if (nav && nav.sendBeacon) {
    const beacon_ = nav.sendBeacon;
    nav.sendBeacon = function sendBeacon(url, data) {
      if (isFormWithFile(data)) data = multipart(data);
      if (!needsBytes(data)) return beacon_.apply(this, arguments);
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
