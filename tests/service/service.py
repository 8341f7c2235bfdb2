#!/usr/bin/env python3
"""HTTPS stand-in for the remote service, for integration and end-to-end tests.

Listens on 127.0.0.1 with a certificate from the test CA (make_ca.sh), speaks
HTTP/1.1 with keep-alive and, with --http2, HTTP/2 (hyper-h2) to a client that
picks it by ALPN; records every request it receives and answers the paths the
shell uses. Tests change its answers through /__control/…:

  GET  /__control/ping            "ok"
  GET  /__control/log[?since=N]   JSON array of the recorded requests
  POST /__control/reset           forget the log, the rules and the sessions
  POST /__control/script          {"rules": [rule, ...], "append": false}
  POST /__control/config          {"files_dir": "...", "accounts": {"a@b": "pw"},
                                   "idle_timeout": 0.5, "idle_close": "clean"}

idle_timeout: a kept-alive connection that carries no request for that many
seconds is closed ("clean": with TLS close_notify, the default; "reset":
the TCP connection just ends, without it).

Control requests are never recorded. A rule:

  {"path": "/api/x",           exact path (no query) to match, or
   "prefix": "/api/",          every path that starts with this
   "method": "POST",           optional
   "answers": [answer, ...],   used one per request; the last one repeats
   "once": false}              true: the rule goes away when its answers are used

An answer (every field optional):

  {"status": 200, "reason": "OK",
   "headers": [["Name", "value"], ...],   sent as given, in order, repeats kept
   "body": "text" | "body_b64": "...",
   "body_size": N,                        N bytes of "a", made while they are sent
   "content_length": "auto" | null | N,   auto: the body's length; null: none
                                          (HTTP/1.1: the connection closes after
                                          the body; HTTP/2: END_STREAM ends it)
   "chunked": true,                       HTTP/1.1 chunked framing (HTTP/2: no
                                          length, like null)
   "close": "clean" | "reset",            end the connection after the answer:
                                          with TLS close_notify, or without it
                                          (the default after a close-delimited
                                          body is "clean", after "truncate"
                                          "reset")
   "set_cookie": ["a=b; Path=/", ...],    added as Set-Cookie headers
   "login": "user@example.com",           sets a session cookie for that account
   "echo": true,                          the body is the echo of the request
   "fault": "refuse",                     close the connection without answering
   "delay_head": 2.5,                     seconds before the status line
   "delay_body": 2.5, "split_at": N,      send N body bytes, wait, send the rest
   "truncate": N,                         send N body bytes, then end the
                                          connection (see "close") with the
                                          answer unfinished
   "interim": [{"status": 103, "headers": [...]}]}  1xx heads sent first

"{origin}" in a header value or body stands for "https://" + the request's
Host header. Each record of the log (also appended to --log as a JSON line):

  {"seq", "time", "method", "target", "path", "query", "headers": [[n, v]...],
   "body_b64", "peer_port", "connection"}

Started as:
  python3 service.py --cert server.crt --key server.key [--port 0]
      [--port-file FILE] [--log FILE] [--files DIR] [--http2]
It prints "listening on PORT" once it accepts connections.
"""

import argparse
import base64
import http.server
import select
import json
import os
import secrets
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

try:  # Debian's python3-h2; needed only with --http2
    import h2.config
    import h2.connection
    import h2.events
    import h2.exceptions
except ImportError:
    h2 = None

GOOGLE_SIGN_IN = "https://accounts.google.com/o/oauth2/v2/auth"
SESSION_COOKIE = "tovaren_session"
REASONS = http.server.BaseHTTPRequestHandler.responses


class State:
    """Everything the handlers share, under one lock."""

    def __init__(self, log_path, files_dir):
        self.lock = threading.Lock()
        self.log_path = log_path
        self.files_dir = files_dir
        self.records = []
        self.seq = 0
        self.rules = []
        self.accounts = {"user@example.com": "password123"}
        self.sessions = {}  # token -> email
        self.connections = 0
        self.idle_timeout = None
        self.idle_close = "clean"
        if log_path:
            open(log_path, "w").close()

    def record(self, entry):
        with self.lock:
            self.seq += 1
            entry["seq"] = self.seq
            self.records.append(entry)
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def next_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def reset(self):
        with self.lock:
            self.idle_timeout = None
            self.idle_close = "clean"
            self.records = []
            self.rules = []
            self.sessions = {}
            if self.log_path:
                open(self.log_path, "w").close()

    def take_answer(self, method, path):
        """The scripted answer for a request, or None."""
        with self.lock:
            for rule in self.rules:
                if "method" in rule and rule["method"] != method:
                    continue
                if "path" in rule and rule["path"] != path:
                    continue
                if "prefix" in rule and not path.startswith(rule["prefix"]):
                    continue
                answers = rule.get("answers") or [{}]
                used = rule.setdefault("_used", 0)
                if used >= len(answers):
                    continue
                answer = answers[used]
                if rule.get("once") or used + 1 < len(answers):
                    rule["_used"] = used + 1
                return answer
        return None


FILL = b"a" * 65536
# Headers that belong to an HTTP/1.1 connection and never go out over HTTP/2.
HOP_BY_HOP = {"connection", "keep-alive", "transfer-encoding", "upgrade", "proxy-connection"}


class Body:
    """An answer's body: given bytes, or `size` bytes of "a" made as sent."""

    def __init__(self, data=b"", size=None):
        self.data = data
        self.generated = size is not None
        self.size = size if self.generated else len(data)

    def __len__(self):
        return self.size

    def pieces(self, start, end, step=65536):
        while start < end:
            n = min(step, end - start)
            yield FILL[:n] if self.generated else self.data[start:start + n]
            start += n


class Prepared:
    """What both protocols send of one answer."""

    def __init__(self, answer, method):
        self.answer = answer
        self.status = int(answer.get("status", 200))
        self.reason = answer.get("reason", REASONS.get(self.status, ("Unknown",))[0])
        self.headers = []
        self.body = Body()
        self.has_body = method != "HEAD" and self.status not in (204, 304) and self.status >= 200
        self.chunked = bool(answer.get("chunked"))
        self.length = answer.get("content_length", "auto")
        self.truncate = answer.get("truncate")
        self.split_at = answer.get("split_at")
        self.delay_body = float(answer.get("delay_body") or 0)

    def limit(self):
        """How many body bytes go out."""
        if not self.has_body:
            return 0
        if self.truncate is not None:
            return min(int(self.truncate), len(self.body))
        return len(self.body)

    def segments(self):
        """(start, end, pause after) ranges of the body bytes that go out."""
        limit = self.limit()
        if self.delay_body:
            cut = min(int(self.split_at if self.split_at is not None else len(self.body) // 2), limit)
            return [(0, cut, self.delay_body), (cut, limit, 0)]
        return [(0, limit, 0)]


def end_connection(tls, mode):
    """Ends a TLS connection: "clean" sends close_notify first, "reset" does
    not (the peer sees the TCP connection just end)."""
    if mode == "reset":
        # A plain TCP end, never an RST: an RST could make the peer's kernel
        # throw away what was sent before it, and the test would see a lost
        # answer instead of a missing close_notify. So what the peer still
        # sends is read and dropped until it closes its side too.
        try:
            tls.shutdown(socket.SHUT_WR)
        except OSError:
            return
        fd = tls.fileno()
        deadline = time.monotonic() + 2
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return
            try:
                ready, _, _ = select.select([fd], [], [], left)
                if not ready or not os.read(fd, 65536):
                    return
            except OSError:
                return
    try:
        tls.settimeout(0.5)
        tls.unwrap()  # sends close_notify; the peer's own may not come
    except (OSError, ValueError):
        pass
    try:
        tls.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


class ServiceLogic:
    """The service's answers, whatever the protocol. Needs self.command,
    self.path, self.headers (get, get_all, raw_items), self.state,
    self.client_address, self.connection_no and self.send_answer."""

    def serve_request(self, body):
        split = urllib.parse.urlsplit(self.path)
        path, query = split.path, (split.query if "?" in self.path else None)
        if path.startswith("/__control/"):
            return self.control(path, query, body)
        entry = {
            "time": time.time(),
            "method": self.command,
            "target": self.path,
            "path": path,
            "query": query,
            "headers": [[k, v] for k, v in self.headers.raw_items()],
            "body_b64": base64.b64encode(body).decode(),
            "peer_port": self.client_address[1],
            "connection": self.connection_no,
        }
        self.state.record(entry)
        answer = self.state.take_answer(self.command, path)
        if answer is None:
            answer = self.default_answer(path, query, body, entry)
        self.send_answer(answer, entry)

    def prepare(self, answer, entry):
        origin = "https://" + (self.headers.get("Host") or "127.0.0.1")
        p = Prepared(answer, self.command)
        p.headers = [[n, str(v).replace("{origin}", origin)] for n, v in answer.get("headers", [])]
        if answer.get("echo"):
            p.body = Body(json.dumps({
                "method": entry["method"], "path": entry["path"], "query": entry["query"],
                "headers": entry["headers"], "body_b64": entry["body_b64"], "seq": entry["seq"],
            }, ensure_ascii=False).encode())
            if not any(n.lower() == "content-type" for n, _ in p.headers):
                p.headers.append(["Content-Type", "application/json"])
        elif "body_size" in answer:
            p.body = Body(size=int(answer["body_size"]))
        elif "body_b64" in answer:
            p.body = Body(base64.b64decode(answer["body_b64"]))
        else:
            p.body = Body(str(answer.get("body", "")).replace("{origin}", origin).encode())
        for cookie in answer.get("set_cookie", []):
            p.headers.append(["Set-Cookie", cookie])
        if answer.get("login"):
            p.headers.append(["Set-Cookie", self.new_session(answer["login"])])
        # A 204 or 304 carries no length; nor does a chunked or unframed body.
        if p.status not in (204, 304) and not p.chunked:
            if p.length == "auto" and not any(n.lower() == "content-length" for n, _ in p.headers):
                p.headers.append(["Content-Length", str(len(p.body))])
            elif p.length not in ("auto", None):
                p.headers.append(["Content-Length", str(int(p.length))])
        return p

    # -- built-in behaviour ------------------------------------------------

    def cookies(self):
        jar = {}
        for header in self.headers.get_all("Cookie") or []:
            for part in header.split(";"):
                name, _, value = part.strip().partition("=")
                if name:
                    jar[name] = value
        return jar

    def signed_in(self):
        token = self.cookies().get(SESSION_COOKIE)
        with self.state.lock:
            return self.state.sessions.get(token) if token else None

    def new_session(self, email):
        token = secrets.token_hex(16)
        with self.state.lock:
            self.state.sessions[token] = email
        return f"{SESSION_COOKIE}={token}; Path=/; Max-Age=2592000; HttpOnly; Secure; SameSite=Lax"

    def default_answer(self, path, query, body, entry):
        method = self.command
        if path == "/api/auth/google/start" and method == "GET":
            state = secrets.token_hex(8)
            return {"status": 302,
                    "headers": [["Location", f"{GOOGLE_SIGN_IN}?client_id=tovaren-test&state={state}"]],
                    "set_cookie": [f"g_state={state}; Path=/api; Max-Age=600; HttpOnly; Secure; SameSite=Lax"],
                    "body": ""}
        if path == "/api/auth/google/claim" and method == "POST":
            return {"status": 410, "headers": [["Content-Type", "application/json"]],
                    "body": '{"error":"nothing_to_claim"}'}
        if path == "/api/me" and method == "GET":
            email = self.signed_in()
            user = {"email": email, "name": email.split("@")[0]} if email else None
            return json_answer(200, {"user": user, "google": {"enabled": True}})
        if path == "/api/auth/login" and method == "POST":
            try:
                form = json.loads(body or b"{}")
            except ValueError:
                return json_answer(400, {"error": "bad_request", "message": "请求格式不对"})
            email, password = form.get("email"), form.get("password")
            with self.state.lock:
                known = self.state.accounts.get(email)
            if known is None or known != password:
                return json_answer(401, {"error": "bad_credentials", "message": "邮箱或密码不对"})
            answer = json_answer(200, {"user": {"email": email, "name": email.split("@")[0]}})
            answer["login"] = email
            return answer
        if path == "/api/auth/logout" and method == "POST":
            answer = json_answer(200, {"ok": True})
            answer["set_cookie"] = [f"{SESSION_COOKIE}=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Lax"]
            return answer
        if path == "/download/latest.json":
            return {"status": 204, "body": ""}
        if path.startswith("/download/") and method in ("GET", "HEAD"):
            return self.file_answer(urllib.parse.unquote(path[len("/download/"):]))
        if path.startswith("/api/") or path == "/api":
            return {"status": 200, "echo": True}
        if path == "/analytics.js":
            return {"status": 200, "headers": [["Content-Type", "text/javascript; charset=utf-8"],
                                               ["Cache-Control", "no-store"]],
                    "body": "/* tovaren test analytics */\n"}
        return {"status": 404, "headers": [["Content-Type", "text/plain; charset=utf-8"]], "body": "not found\n"}

    def file_answer(self, name):
        folder = self.state.files_dir
        if not folder or not name or name.startswith("/") or ".." in name.split("/"):
            return {"status": 404, "body": ""}
        full = os.path.join(folder, name)
        try:
            with open(full, "rb") as f:
                data = f.read()
        except OSError:
            return {"status": 404, "body": ""}
        return {"status": 200, "headers": [["Content-Type", "application/octet-stream"]],
                "body_b64": base64.b64encode(data).decode()}


    # -- control ---------------------------------------------------------------

    def control(self, path, query, body):
        state = self.state
        try:
            data = json.loads(body) if body else {}
        except ValueError:
            return self.send_answer(json_answer(400, {"error": "bad json"}), {})
        if path == "/__control/ping":
            return self.send_answer({"status": 200, "body": "ok"}, {})
        if path == "/__control/log":
            since = int(urllib.parse.parse_qs(query or "").get("since", ["0"])[0])
            with state.lock:
                records = [r for r in state.records if r["seq"] > since]
            return self.send_answer(json_answer(200, records), {})
        if path == "/__control/reset" and self.command == "POST":
            state.reset()
            return self.send_answer(json_answer(200, {"ok": True}), {})
        if path == "/__control/script" and self.command == "POST":
            rules = data.get("rules", [])
            with state.lock:
                state.rules = (state.rules if data.get("append") else []) + rules
            return self.send_answer(json_answer(200, {"ok": True, "rules": len(rules)}), {})
        if path == "/__control/config" and self.command == "POST":
            with state.lock:
                if "files_dir" in data:
                    state.files_dir = data["files_dir"]
                if "accounts" in data:
                    state.accounts = dict(data["accounts"])
                if "idle_timeout" in data:
                    state.idle_timeout = data["idle_timeout"]
                if "idle_close" in data:
                    state.idle_close = data["idle_close"]
            return self.send_answer(json_answer(200, {"ok": True}), {})
        return self.send_answer(json_answer(404, {"error": "unknown control"}), {})



class Handler(ServiceLogic, http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TovarenTestService/1"

    def log_message(self, fmt, *args):  # quiet: the request log is the record
        pass

    @property
    def state(self):
        return self.server.state

    def setup(self):
        super().setup()
        self.connection_no = self.state.next_connection()
        self.end_mode = None

    # http.server would answer "Expect: 100-continue" on its own; the log must
    # show whether the client asked, and the client never should.
    def handle_expect_100(self):
        return True

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.serve
        raise AttributeError(name)

    # Keep-alive, with the idle limit of the configuration.
    def handle(self):
        self.close_connection = True
        self.handle_one_request()
        while not self.close_connection:
            idle = self.state.idle_timeout
            if idle and not self.connection.pending():
                ready, _, _ = select.select([self.connection], [], [], idle)
                if not ready:
                    self.end(self.state.idle_close)
                    return
            self.handle_one_request()

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def serve(self):
        self.serve_request(self.read_body())

    def send_answer(self, answer, entry):
        if answer.get("fault") == "refuse":
            self.end("reset")
            return
        p = self.prepare(answer, entry)
        chunked = p.chunked and p.has_body
        if chunked:
            p.headers.append(["Transfer-Encoding", "chunked"])
        unframed = p.has_body and not chunked and p.length is None
        close = answer.get("close") or ("reset" if p.truncate is not None else ("clean" if unframed else None))
        if close:
            self.close_connection = True

        head = b""
        for interim in answer.get("interim", []):
            code = int(interim.get("status", 103))
            head += f"HTTP/1.1 {code} {REASONS.get(code, ('Interim',))[0]}\r\n".encode("latin-1")
            for name, value in interim.get("headers", []):
                head += name.encode("utf-8") + b": " + str(value).encode("utf-8") + b"\r\n"
            head += b"\r\n"
        head += f"HTTP/1.1 {p.status} {p.reason}\r\n".encode("latin-1")
        for name, value in p.headers:
            head += name.encode("utf-8") + b": " + value.encode("utf-8") + b"\r\n"
        head += b"\r\n"

        try:
            if answer.get("delay_head"):
                time.sleep(float(answer["delay_head"]))
            self.wfile.write(head)
            chunk_size = int(answer.get("chunk_size", 4096))
            for start, end, pause in p.segments():
                for piece in p.body.pieces(start, end, chunk_size if chunked else 65536):
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
                if pause:
                    time.sleep(pause)
            if chunked and p.truncate is None:
                self.wfile.write(b"0\r\n\r\n")
        except OSError:
            self.close_connection = True
            return
        if close:
            self.end(close)

    def end(self, mode):
        self.close_connection = True
        self.end_mode = mode
        end_connection(self.connection, mode)

    def drop(self):
        """Ends the connection at once, without a TLS close_notify."""
        self.end("reset")


class HeaderView:
    """An HTTP/2 request's fields as http.server's message offers them."""

    def __init__(self, items, authority):
        self.items = items
        self.authority = authority

    def get(self, name, default=None):
        values = self.get_all(name)
        return values[0] if values else default

    def get_all(self, name):
        values = [v for k, v in self.items if k.lower() == name.lower()]
        if not values and name.lower() == "host" and self.authority:
            values = [self.authority]
        return values or None

    def raw_items(self):
        return list(self.items)


class H2Request(ServiceLogic):
    """One HTTP/2 stream, answered on its own thread."""

    def __init__(self, session, stream_id, fields, body):
        self.session = session
        self.stream_id = stream_id
        self.state = session.state
        self.connection_no = session.connection_no
        self.client_address = session.client_address
        pseudo = {k: v for k, v in fields if k.startswith(":")}
        self.command = pseudo.get(":method", "GET")
        self.path = pseudo.get(":path", "/")
        self.headers = HeaderView([(k, v) for k, v in fields if not k.startswith(":")], pseudo.get(":authority"))
        self.body = body

    def run(self):
        try:
            self.serve_request(self.body)
        except (OSError, h2.exceptions.H2Error, ConnectionError):
            pass
        finally:
            self.session.stream_done(self.stream_id)

    def send_answer(self, answer, entry):
        session, sid = self.session, self.stream_id
        if answer.get("fault") == "refuse":
            session.close("reset")
            return
        p = self.prepare(answer, entry)
        fields = [(":status", str(p.status))]
        fields += [(n.lower(), v) for n, v in p.headers if n.lower() not in HOP_BY_HOP]
        for interim in answer.get("interim", []):
            session.send_headers(sid, [(":status", str(int(interim.get("status", 103))))] +
                                 [(n.lower(), str(v)) for n, v in interim.get("headers", [])], False)
        if answer.get("delay_head"):
            time.sleep(float(answer["delay_head"]))
        unfinished = p.truncate is not None
        limit = p.limit()
        session.send_headers(sid, fields, limit == 0 and not unfinished)
        segments = p.segments()
        for i, (start, end, pause) in enumerate(segments):
            last_segment = i == len(segments) - 1
            for piece_start in range(start, end, 65536):
                piece_end = min(end, piece_start + 65536)
                piece = next(p.body.pieces(piece_start, piece_end))
                session.send_data(sid, piece, last_segment and piece_end == end and not unfinished)
            if pause:
                time.sleep(pause)
        close = answer.get("close") or ("reset" if unfinished else None)
        if close:
            session.close(close, goaway=not unfinished)


class H2Session:
    """One HTTP/2 connection: this thread reads frames, each request is
    answered on a thread of its own, every use of the TLS connection and of
    the protocol state is under one lock."""

    def __init__(self, server, tls, client_address):
        self.state = server.state
        self.tls = tls
        self.client_address = client_address
        self.connection_no = self.state.next_connection()
        config = h2.config.H2Configuration(client_side=False, header_encoding="utf-8",
                                           validate_outbound_headers=False, normalize_outbound_headers=False)
        self.conn = h2.connection.H2Connection(config=config)
        self.cond = threading.Condition()
        self.requests = {}
        self.active = 0
        self.closed = False
        self.last_activity = time.monotonic()

    def flush(self):
        data = self.conn.data_to_send()
        if data:
            self.tls.sendall(data)

    def run(self):
        with self.cond:
            self.conn.initiate_connection()
            self.flush()
        while True:
            if not self.tls.pending():
                ready, _, _ = select.select([self.tls], [], [], 0.05)
                if not ready:
                    with self.cond:
                        if self.closed:
                            return
                        idle = self.state.idle_timeout
                        if idle and self.active == 0 and time.monotonic() - self.last_activity >= idle:
                            self.close_locked(self.state.idle_close, goaway=True)
                            return
                    continue
            with self.cond:
                if self.closed:
                    return
                try:
                    data = self.tls.recv(65536)
                except (OSError, ValueError):
                    data = b""
                if not data:
                    self.closed = True
                    self.cond.notify_all()
                    return
                self.last_activity = time.monotonic()
                try:
                    events = self.conn.receive_data(data)
                    for event in events:
                        self.on_event(event)
                    self.flush()
                except (h2.exceptions.H2Error, OSError):
                    self.closed = True
                    self.cond.notify_all()
                    return
                self.cond.notify_all()

    def on_event(self, event):
        if isinstance(event, h2.events.RequestReceived):
            self.requests[event.stream_id] = (event.headers, bytearray())
        elif isinstance(event, h2.events.DataReceived):
            self.requests[event.stream_id][1].extend(event.data)
            self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
        elif isinstance(event, h2.events.StreamEnded):
            fields, body = self.requests.pop(event.stream_id)
            self.active += 1
            request = H2Request(self, event.stream_id, fields, bytes(body))
            threading.Thread(target=request.run, daemon=True).start()
        elif isinstance(event, h2.events.ConnectionTerminated):
            self.closed = True

    def stream_done(self, stream_id):
        with self.cond:
            self.active -= 1
            self.last_activity = time.monotonic()

    def send_headers(self, stream_id, fields, end_stream):
        with self.cond:
            if self.closed:
                raise ConnectionError("connection closed")
            self.conn.send_headers(stream_id, fields, end_stream=end_stream)
            self.flush()

    # Sends as much as the peer's flow-control windows let through, waiting
    # for its WINDOW_UPDATE frames for the rest.
    def send_data(self, stream_id, data, end_stream):
        view = memoryview(data)
        while True:
            with self.cond:
                while True:
                    if self.closed:
                        raise ConnectionError("connection closed")
                    window = min(self.conn.local_flow_control_window(stream_id), self.conn.max_outbound_frame_size)
                    if window > 0 or not view:
                        break
                    self.cond.wait(0.5)
                n = min(window, len(view))
                last = n == len(view)
                self.conn.send_data(stream_id, view[:n].tobytes(), end_stream=end_stream and last)
                self.flush()
            view = view[n:]
            if last:
                return

    def close(self, mode, goaway=False):
        with self.cond:
            self.close_locked(mode, goaway)

    def close_locked(self, mode, goaway):
        if self.closed:
            return
        if goaway:
            try:
                self.conn.close_connection()
                self.flush()
            except (h2.exceptions.H2Error, OSError):
                pass
        self.closed = True
        end_connection(self.tls, mode)
        self.cond.notify_all()


def json_answer(status, value):
    return {"status": status, "headers": [["Content-Type", "application/json"]],
            "body": json.dumps(value, ensure_ascii=False)}


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 512
    allow_reuse_address = True

    def __init__(self, address, context, state):
        self.context = context
        self.state = state
        super().__init__(address, Handler)

    # The TLS handshake runs on the connection's own thread, so a client that
    # connects and stays silent cannot hold up the accept loop.
    def finish_request(self, request, client_address):
        request.settimeout(30)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        tls.settimeout(None)
        try:
            if tls.selected_alpn_protocol() == "h2":
                H2Session(self, tls, client_address).run()
            else:
                super().finish_request(tls, client_address)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass  # a client that went away mid-answer is routine here


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    parser.add_argument("--files")
    parser.add_argument("--http2", action="store_true", help="offer h2 by ALPN besides http/1.1")
    args = parser.parse_args()
    if args.http2 and h2 is None:
        print("--http2 needs python3-h2", file=sys.stderr)
        return 2

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["h2", "http/1.1"] if args.http2 else ["http/1.1"])
    state = State(args.log, args.files)
    server = Server((args.host, args.port), context, state)
    port = server.server_address[1]

    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown, daemon=True).start())
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(f"{port}\n")
        os.replace(tmp, args.port_file)
    print(f"listening on {port}", flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
