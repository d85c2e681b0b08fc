# The loopback page the fixture browsers visit: it sets two cookies.
import http.server
import sys


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Set-Cookie", "session=v11-sealed-cookie; Max-Age=315360000; Path=/")
        self.send_header("Set-Cookie", "theme=dark; Max-Age=315360000; Path=/; HttpOnly")
        self.end_headers()
        self.wfile.write(b"<html><title>fixture</title><body>ok</body></html>")

    def log_message(self, *args):
        pass


http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Page).serve_forever()
