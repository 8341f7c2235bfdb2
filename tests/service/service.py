#!/usr/bin/env python3
"""HTTPS stand-in for the remote service, for integration and end-to-end tests.

Listens on 127.0.0.1 with a certificate from the test CA (make_ca.sh), speaks
HTTP/1.1 with keep-alive, records every request it receives and answers the
paths the shell uses. Tests change its answers through /__control/…:

  GET  /__control/ping            "ok"
  GET  /__control/log[?since=N]   JSON array of the recorded requests
  POST /__control/reset           forget the log, the rules and the sessions
  POST /__control/script          {"rules": [rule, ...], "append": false}
  POST /__control/config          {"files_dir": "...", "accounts": {"a@b": "pw"}}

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
   "content_length": "auto" | null | N,   auto: the body's length; null: none
                                          (the connection closes after the body)
   "set_cookie": ["a=b; Path=/", ...],    added as Set-Cookie headers
   "login": "user@example.com",           sets a session cookie for that account
   "echo": true,                          the body is the echo of the request
   "fault": "refuse",                     close the connection without answering
   "delay_head": 2.5,                     seconds before the status line
   "delay_body": 2.5, "split_at": N,      send N body bytes, wait, send the rest
   "truncate": N,                         send N body bytes, then close
   "interim": [{"status": 103, "headers": [...]}]}  1xx heads sent first

"{origin}" in a header value or body stands for "https://" + the request's
Host header. Each record of the log (also appended to --log as a JSON line):

  {"seq", "time", "method", "target", "path", "query", "headers": [[n, v]...],
   "body_b64", "peer_port", "connection"}

Started as:
  python3 service.py --cert server.crt --key server.key [--port 0]
      [--port-file FILE] [--log FILE] [--files DIR]
It prints "listening on PORT" once it accepts connections.
"""

import argparse
import base64
import http.server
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


class Handler(http.server.BaseHTTPRequestHandler):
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

    # http.server would answer "Expect: 100-continue" on its own; the log must
    # show whether the client asked, and the client never should.
    def handle_expect_100(self):
        return True

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.serve
        raise AttributeError(name)

    # -- request ---------------------------------------------------------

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
        body = self.read_body()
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

    # -- answering -----------------------------------------------------------

    def send_answer(self, answer, entry):
        if answer.get("fault") == "refuse":
            self.drop()
            return
        origin = "https://" + (self.headers.get("Host") or "127.0.0.1")
        status = int(answer.get("status", 200))
        reason = answer.get("reason", REASONS.get(status, ("Unknown",))[0])
        headers = [[n, str(v).replace("{origin}", origin)] for n, v in answer.get("headers", [])]
        if answer.get("echo"):
            body = json.dumps({
                "method": entry["method"], "path": entry["path"], "query": entry["query"],
                "headers": entry["headers"], "body_b64": entry["body_b64"], "seq": entry["seq"],
            }, ensure_ascii=False).encode()
            if not any(n.lower() == "content-type" for n, _ in headers):
                headers.append(["Content-Type", "application/json"])
        elif "body_b64" in answer:
            body = base64.b64decode(answer["body_b64"])
        else:
            body = str(answer.get("body", "")).replace("{origin}", origin).encode()
        for cookie in answer.get("set_cookie", []):
            headers.append(["Set-Cookie", cookie])
        if answer.get("login"):
            headers.append(["Set-Cookie", self.new_session(answer["login"])])

        length = answer.get("content_length", "auto")
        if length == "auto" and not any(n.lower() == "content-length" for n, _ in headers):
            headers.append(["Content-Length", str(len(body))])
        elif length not in ("auto", None):
            headers.append(["Content-Length", str(int(length))])
        close = length is None or "truncate" in answer
        if close:
            self.close_connection = True
        if self.command == "HEAD":
            body = b""

        head = b""
        for interim in answer.get("interim", []):
            code = int(interim.get("status", 103))
            head += f"HTTP/1.1 {code} {REASONS.get(code, ('Interim',))[0]}\r\n".encode("latin-1")
            for name, value in interim.get("headers", []):
                head += name.encode("utf-8") + b": " + str(value).encode("utf-8") + b"\r\n"
            head += b"\r\n"
        head += f"HTTP/1.1 {status} {reason}\r\n".encode("latin-1")
        for name, value in headers:
            head += name.encode("utf-8") + b": " + value.encode("utf-8") + b"\r\n"
        head += b"\r\n"

        try:
            if answer.get("delay_head"):
                time.sleep(float(answer["delay_head"]))
            if "truncate" in answer:
                self.wfile.write(head + body[: int(answer["truncate"])])
                self.wfile.flush()
                self.drop()
                return
            if answer.get("delay_body"):
                cut = int(answer.get("split_at", len(body) // 2))
                self.wfile.write(head + body[:cut])
                self.wfile.flush()
                time.sleep(float(answer["delay_body"]))
                self.wfile.write(body[cut:])
            else:
                self.wfile.write(head + body)
            self.wfile.flush()
        except OSError:
            self.close_connection = True
        if close:
            self.drop()

    def drop(self):
        """Ends the connection at once, without a TLS close_notify."""
        self.close_connection = True
        try:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        except OSError:
            pass
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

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
            return self.send_answer(json_answer(200, {"ok": True}), {})
        return self.send_answer(json_answer(404, {"error": "unknown control"}), {})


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
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["http/1.1"])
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
