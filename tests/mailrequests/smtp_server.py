#!/usr/bin/python3
"""A real SMTP server for the mail tests, built on aiosmtpd: every mail it
accepts is written, exactly as it came (after the DATA phase's dot
unstuffing), into a Maildir for each recipient under ROOT/<recipient>/.

    smtp_server.py --listen ADDRESS:PORT --root ROOT
                   [--cert CERT --key KEY [--implicit-tls | --require-starttls]]
                   [--auth USER:PASSWORD]

With a certificate it offers STARTTLS (--require-starttls: and refuses mail
before it), or speaks TLS from the first byte (--implicit-tls). --auth asks
every client to log on as USER with PASSWORD (PLAIN or LOGIN) before it takes
a mail; over STARTTLS it offers the log-on only once the connection is
encrypted. It prints "ready" once it listens and runs until it is terminated."""

import argparse
import mailbox
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class MaildirHandler:
    def __init__(self, root):
        self.root = root

    async def handle_DATA(self, server, session, envelope):
        data = envelope.original_content or envelope.content
        if isinstance(data, str):
            data = data.encode("utf-8")
        for rcpt in envelope.rcpt_tos:
            path = os.path.join(self.root, rcpt)
            box = mailbox.Maildir(path, create=True)
            # Written as bytes: the test compares them byte for byte.
            key = box.add(data)
            # The POP3 server of the test runs as another user (never root):
            # it must read and delete what arrived.
            for sub in ("", "new", "cur", "tmp"):
                os.chmod(os.path.join(path, sub), 0o777)
            os.chmod(os.path.join(path, "new", key), 0o666)
        return "250 OK"


class Authenticator:
    def __init__(self, user, password):
        self.user = user.encode("utf-8")
        self.password = password.encode("utf-8")

    def __call__(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
              and auth_data.password == self.password)
        # Not "handled": aiosmtpd answers a failure with its 535 itself.
        return AuthResult(success=ok, handled=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--require-starttls", action="store_true")
    parser.add_argument("--auth")
    args = parser.parse_args()
    host, port = args.listen.rsplit(":", 1)
    kwargs = {}
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
        if args.implicit_tls:
            kwargs["ssl_context"] = context
        else:
            kwargs["tls_context"] = context
            kwargs["require_starttls"] = args.require_starttls
    if args.auth:
        user, password = args.auth.split(":", 1)
        kwargs["authenticator"] = Authenticator(user, password)
        kwargs["auth_required"] = True
        # TLS from the first byte is encryption enough for a log-on.
        kwargs["auth_require_tls"] = not args.implicit_tls
    controller = Controller(MaildirHandler(args.root), hostname=host, port=int(port), **kwargs)
    controller.start()
    print("ready", flush=True)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait()
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
