#!/usr/bin/python3
"""A real SMTP server for the mail tests, built on aiosmtpd: every mail it
accepts is written, exactly as it came (after the DATA phase's dot
unstuffing), into a Maildir for each recipient under ROOT/<recipient>/.

    smtp_server.py --listen ADDRESS:PORT --root ROOT

It prints "ready" once it listens and runs until it is terminated."""

import argparse
import mailbox
import os
import signal
import sys
import threading

from aiosmtpd.controller import Controller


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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", required=True)
    parser.add_argument("--root", required=True)
    args = parser.parse_args()
    host, port = args.listen.rsplit(":", 1)
    controller = Controller(MaildirHandler(args.root), hostname=host, port=int(port))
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
