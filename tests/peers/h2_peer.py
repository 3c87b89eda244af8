#!/usr/bin/python3
"""An HTTP/2 server over TLS on loopback that refuses or resets requests on demand.

Each request, in the order the requests arrive whatever their connection, gets the next answer
of the --answers list (then "ok"):

  "ok"            reads the request whole and answers 204
  "refuse"        reads the request whole, then refuses its stream unprocessed
                  (RST_STREAM REFUSED_STREAM)
  "goaway"        reads the request whole, then closes the connection with a GOAWAY whose last
                  stream id is below this stream: not processed
  "reset"         reads the request whole, acts on it, then resets its stream
                  (RST_STREAM INTERNAL_ERROR) without an answer
  "goaway_after"  reads the request whole, acts on it, then closes the connection with a GOAWAY
                  whose last stream id is this stream's, without an answer
  "drop"          reads the request whole, acts on it, then resets the TCP connection without
                  a word

Records every request as one JSON line in the log file (flushed before the answer goes out):
its answer, whether the server acted on it ("processed"), the client's port, the stream id, the
path and the body. Prints "PORT <n>" on standard output once it listens.
"""

import argparse
import json
import socket
import ssl
import struct
import sys
import threading

import h2.config
import h2.connection
import h2.errors
import h2.events


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--answers", default="[]", help="JSON list: answer for each request")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()
    answers = json.loads(args.answers)
    lock = threading.Lock()
    served = [0]
    log = open(args.log, "a", encoding="utf-8")

    def next_answer():
        with lock:
            index = served[0]
            served[0] += 1
        return answers[index] if index < len(answers) else "ok"

    def record(answer, port, stream_id, headers, body):
        entry = {
            "answer": answer,
            "processed": answer in ("ok", "reset", "goaway_after", "drop"),
            "client_port": port,
            "stream_id": stream_id,
            "path": headers.get(":path", ""),
            "body_hex": bytes(body).hex(),
        }
        with lock:
            log.write(json.dumps(entry) + "\n")
            log.flush()

    def serve(sock, port):
        conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False))
        conn.initiate_connection()
        sock.sendall(conn.data_to_send())
        headers, bodies = {}, {}
        try:
            while True:
                data = sock.recv(65536)
                if not data:
                    return
                closing = False
                for event in conn.receive_data(data):
                    if isinstance(event, h2.events.RequestReceived):
                        headers[event.stream_id] = {
                            (k.decode() if isinstance(k, bytes) else k):
                            (v.decode() if isinstance(v, bytes) else v)
                            for k, v in event.headers}
                        bodies[event.stream_id] = bytearray()
                    elif isinstance(event, h2.events.DataReceived):
                        bodies[event.stream_id] += event.data
                        conn.acknowledge_received_data(event.flow_controlled_length,
                                                       event.stream_id)
                    elif isinstance(event, h2.events.StreamEnded):
                        sid = event.stream_id
                        answer = next_answer()
                        record(answer, port, sid, headers[sid], bodies[sid])
                        if answer == "ok":
                            conn.send_headers(sid, [(":status", "204")], end_stream=True)
                        elif answer == "refuse":
                            conn.reset_stream(sid, h2.errors.ErrorCodes.REFUSED_STREAM)
                        elif answer == "reset":
                            conn.reset_stream(sid, h2.errors.ErrorCodes.INTERNAL_ERROR)
                        elif answer == "goaway":
                            conn.close_connection(h2.errors.ErrorCodes.NO_ERROR,
                                                  last_stream_id=max(0, sid - 2))
                            closing = True
                        elif answer == "goaway_after":
                            conn.close_connection(h2.errors.ErrorCodes.INTERNAL_ERROR,
                                                  last_stream_id=sid)
                            closing = True
                        elif answer == "drop":
                            # Closing with a zero linger time sends RST instead of FIN.
                            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                            struct.pack("ii", 1, 0))
                            sock.close()
                            return
                sock.sendall(conn.data_to_send())
                if closing:
                    return
        except (OSError, h2.exceptions.ProtocolError):
            return
        finally:
            if sock.fileno() >= 0:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                sock.close()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["h2"])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    sys.stdout.write("PORT %d\n" % listener.getsockname()[1])
    sys.stdout.flush()
    while True:
        raw, address = listener.accept()
        try:
            sock = context.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            raw.close()
            continue
        threading.Thread(target=serve, args=(sock, address[1]), daemon=True).start()


if __name__ == "__main__":
    main()
