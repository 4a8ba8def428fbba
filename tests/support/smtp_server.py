#!/usr/bin/python3
"""A real SMTP server on loopback for the e-mail tests.

Modes: plain (no TLS), starttls (STARTTLS offered; AUTH needs TLS), ssl (TLS from the first
byte). Every command of interest is appended as one JSON line to --events; every accepted
message is written whole to --outdir/<n>.eml. Prints "READY <port>" once listening.
"""
import argparse
import base64
import email
import email.policy
import json
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

_lock = threading.Lock()


def log_event(path, **event):
    with _lock, open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(event) + "\n")
        f.flush()


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0

    def _tls(self, session, server=None):
        if session.ssl is not None:
            return True
        transport = getattr(server, "transport", None)
        return bool(transport and transport.get_extra_info("ssl_object") is not None)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        log_event(self.args.events, event="ehlo", tls=self._tls(session, server))
        session.host_name = hostname
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        log_event(self.args.events, event="mail", address=address, tls=self._tls(session, server),
                  auth=bool(session.authenticated))
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        log_event(self.args.events, event="rcpt", address=address)
        if self.args.refuse_rcpt and address == self.args.refuse_rcpt:
            return "550 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with _lock:
            self.count += 1
            name = os.path.join(self.args.outdir, "%d.eml" % self.count)
        raw = envelope.original_content or envelope.content
        with open(name, "wb") as f:
            f.write(raw)
        with open(name[:-4] + ".json", "w", encoding="utf-8") as f:
            json.dump(summarize(raw), f)
        log_event(self.args.events, event="data", file=name, mail_from=envelope.mail_from,
                  rcpt=envelope.rcpt_tos)
        return "250 Message accepted"

    async def handle_QUIT(self, server, session, envelope):
        log_event(self.args.events, event="quit")
        return "221 Bye"


def summarize(raw):
    """What a mail reader sees: headers, decoded subject, and each part decoded."""
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    parts = []
    for part in msg.iter_parts() if msg.is_multipart() else []:
        payload = part.get_payload(decode=True) or b""
        parts.append({
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "transfer_encoding": part.get("Content-Transfer-Encoding", ""),
            "disposition": part.get_content_disposition(),
            "filename": part.get_filename(),
            "payload_b64": base64.b64encode(payload).decode(),
        })
    return {
        "header_names": [k for k, _ in msg.raw_items()],
        "subject": str(msg["Subject"]),
        "raw_subject": dict(msg.raw_items()).get("Subject", ""),
        "raw_from": dict(msg.raw_items()).get("From", ""),
        "raw_to": dict(msg.raw_items()).get("To", ""),
        "from": str(msg["From"]),
        "to": str(msg["To"]),
        "content_type": msg.get_content_type(),
        "parts": parts,
    }


def make_authenticator(args):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode() == args.user
              and auth_data.password.decode() == args.password)
        log_event(args.events, event="auth", mechanism=mechanism, ok=ok,
                  tls=session.ssl is not None,
                  user=auth_data.login.decode() if isinstance(auth_data, LoginPassword) else "")
        return AuthResult(success=ok, handled=False)
    return authenticate


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=["plain", "starttls", "ssl"], default="plain")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--events", required=True)
    p.add_argument("--outdir", required=True)
    p.add_argument("--refuse-rcpt", default="")
    args = p.parse_args()

    kwargs = {}
    if args.user:
        kwargs["authenticator"] = make_authenticator(args)
        kwargs["auth_required"] = False
        kwargs["auth_require_tls"] = args.mode != "plain"
    ctx = None
    if args.mode != "plain":
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)
    if args.mode == "starttls":
        kwargs["tls_context"] = ctx
        kwargs["require_starttls"] = True
    handler = Handler(args)
    port = args.port
    if port == 0:
        import socket
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
    controller = Controller(handler, hostname="127.0.0.1", port=port,
                            ssl_context=ctx if args.mode == "ssl" else None,
                            server_hostname="localhost", **kwargs)
    try:
        controller.start()
    except Exception as e:  # noqa: BLE001 - report any bind failure to the launcher
        print("FAILED %s" % e, flush=True)
        sys.exit(2)
    print("READY %d" % port, flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    try:
        # Ends with the launcher: stdin closes when the test process goes away.
        threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
        stop.wait()
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
