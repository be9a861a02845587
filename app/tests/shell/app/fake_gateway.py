# A gateway stand-in on loopback for scripts/test-app.sh: prints "port N" once it listens, then
# answers the leaderboard and earnings with envelopes and the models catalog with a mixed list.
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LEADERBOARD = {"success": True, "data": {
    "nodes": [{"nodeId": "n_1", "rank": 1, "healthScore": 100, "requests": 412, "tokens": 88120}],
    "totals": {"nodes": 1, "online": 1, "requests": 412, "earningsMicro": 1264500}}}
CATALOG = {"data": [{"id": "m-community", "provider": "community", "price": 3},
                    {"id": "m-other", "provider": "vendor", "price": 9}, "not an object"]}


class Handler(BaseHTTPRequestHandler):
    def answer(self, code, body):
        data = json.dumps(body).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/api/node/v1/leaderboard":
            self.answer(200, LEADERBOARD)
        elif self.path == "/api/inference/v1/models":
            self.answer(200, CATALOG)
        else:
            self.answer(404, {"success": False, "error": "no route " + self.path})

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path != "/api/node/v1/earnings":
            return self.answer(404, {"success": False, "error": "no route " + self.path})
        try:
            proof = json.loads(body)
        except ValueError:
            return self.answer(400, {"success": False, "error": "body is not JSON"})
        # Echoing the signer and the fields shows the signed body arrived whole.
        self.answer(200, {"success": True, "data": {"wallet": proof.get("wallet"), "fields": sorted(proof)}})

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("port", server.server_address[1], flush=True)
server.serve_forever()
