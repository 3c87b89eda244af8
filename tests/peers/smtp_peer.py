#!/usr/bin/python3
"""A scripted SMTP server with implicit TLS, for tests of the e-mail client.

It listens on a free loopback port, prints the port on standard output, accepts one connection,
speaks TLS from the first byte and then plays its script: the greeting, then one reply for each
line the client sends (after a 354 reply, the whole message data up to its terminating line
counts as one line). Every byte the client sent is written to the record file when the connection
ends, and the server name the client indicated (empty without SNI) to the SNI file; neither file
is written when the TLS handshake fails.

Script (JSON): {"greeting": REPLY, "replies": [REPLY, ...]} where a REPLY is the bytes to send, or
"@close" to close the connection without a word, or "@hang" to stop answering while still reading.
Two more act before the next line has arrived, while the client writes message data after a 354:
"@stall" stops reading (so the client's writes cannot proceed) until standard input reaches its
end, which the test brings about once the client has given up, then reads on;
"@reset" waits for the first 64 KiB of data and then resets the connection (TCP RST);
"@hangup" sends TLS close_notify and closes at once, without waiting for the client's, as a
server that hangs up does: the client's next write then meets a connection closed at both ends.
When the replies run out it reads on, still recording, until the client closes.
"""
import argparse
import json
import socket
import ssl
import struct
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--script", required=True)
    ap.add_argument("--record", required=True)
    ap.add_argument("--sni-file", required=True)
    ap.add_argument("--bind", default="127.0.0.1")
    ap.add_argument("--timeout", type=float, default=30.0)
    args = ap.parse_args()
    with open(args.script, encoding="utf-8") as f:
        script = json.load(f)

    sni = {"name": None}

    def on_sni(_sock, name, _ctx):
        sni["name"] = name

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    ctx.sni_callback = on_sni

    family = socket.AF_INET6 if ":" in args.bind else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    # A small, fixed receive buffer, so that a client writing to a server that has stopped
    # reading blocks after a few hundred kilobytes instead of filling tens of megabytes.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    listener.bind((args.bind, 0))
    listener.listen(1)
    listener.settimeout(args.timeout)
    print(listener.getsockname()[1], flush=True)

    raw, _ = listener.accept()
    raw.settimeout(args.timeout)
    try:
        conn = ctx.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError) as e:
        print(f"handshake failed: {e}", file=sys.stderr)
        return 0
    with open(args.sni_file, "w", encoding="utf-8") as f:
        f.write(sni["name"] or "")

    received = bytearray()
    try:
        play(conn, script, received)
    finally:
        with open(args.record, "wb") as f:
            f.write(received)
        conn.close()
    return 0


def play(conn, script, received):
    buffer = bytearray()

    def recv_more():
        try:
            data = conn.recv(65536)
        except (ssl.SSLError, OSError):
            return False
        if not data:
            return False
        received.extend(data)
        buffer.extend(data)
        return True

    def next_unit(data_mode):
        end = b"\r\n.\r\n" if data_mode else b"\n"
        while True:
            at = buffer.find(end)
            if data_mode and buffer.startswith(b".\r\n"):
                at, end = 0, b".\r\n"
            if at >= 0:
                del buffer[: at + len(end)]
                return True
            if not recv_more():
                return False

    def drain():  # keep recording until the client closes
        while recv_more():
            pass

    def send(reply):
        if reply == "@close":
            return False
        if reply == "@hang":
            drain()
            return False
        conn.sendall(reply.encode("utf-8"))
        return True

    if not send(script["greeting"]):
        return
    data_mode = False
    for reply in script["replies"]:
        if reply == "@stall":
            sys.stdin.buffer.read()
            drain()
            return
        if reply == "@hangup":
            conn.setblocking(False)
            try:
                conn.unwrap()  # sends close_notify; the client's is not awaited
            except (ssl.SSLError, OSError):
                pass
            return
        if reply == "@reset":
            while len(buffer) < 65536 and recv_more():
                pass
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        if not next_unit(data_mode):
            return
        if not send(reply):
            return
        data_mode = reply.startswith("354")
    drain()


if __name__ == "__main__":
    sys.exit(main())
