#!/usr/bin/env python3
"""Serves the web page's folder on this machine alone (127.0.0.1), as any
static web host would, and prints its address.

    tools/serve_web.py build-web/web

FAREWELL_WEB_PORT picks the port (8000 by default; the next free one is
taken when it is busy).
"""

import functools
import http.server
import os
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".wasm": "application/wasm", ".js": "text/javascript",
                             ".html": "text/html; charset=utf-8"})

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) != 2 or not os.path.isdir(sys.argv[1]):
        print("usage: tools/serve_web.py FOLDER", file=sys.stderr)
        return 2
    folder = os.path.abspath(sys.argv[1])
    first = int(os.environ.get("FAREWELL_WEB_PORT", "8000"))
    handler = functools.partial(Handler, directory=folder)
    server = None
    for port in range(first, first + 20):
        try:
            server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
            break
        except OSError:
            continue
    if server is None:
        print("serve_web: no free port from %d to %d" % (first, first + 19), file=sys.stderr)
        return 1
    print("The show in a browser: http://127.0.0.1:%d/" % server.server_address[1])
    print("All in one file, to open from disk: %s" % os.path.join(folder, "farewell.html"))
    print("Ctrl+C stops the server.", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
