# A gateway stand-in on loopback for scripts/test-app.sh: prints "port N" once it listens, then
# answers the leaderboard and earnings with envelopes and the models catalog with a mixed list.
# With the argument "ledger" it plays the gateway of the dashboard pages instead: a priced
# catalog, an earnings ledger for the signing wallet and a claim, each proof's signature checked.
import base64
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LEADERBOARD = {"success": True, "data": {
    "nodes": [{"nodeId": "n_1", "rank": 1, "healthScore": 100, "requests": 412, "tokens": 88120}],
    "totals": {"nodes": 1, "online": 1, "requests": 412, "earningsMicro": 1264500}}}
CATALOG = {"data": [{"id": "m-community", "provider": "community", "price": 3},
                    {"id": "m-other", "provider": "vendor", "price": 9}, "not an object"]}


LEDGER_MODE = sys.argv[1:] == ["ledger"]
PAGES_CATALOG = {"data": [
    {"id": "community/m-priced", "provider": "community", "context_length": 32768,
     "pricing": {"input_per_1m_micro": 120000, "output_per_1m_micro": 240000}},
    {"id": "community/m-unpriced", "provider": "community", "context_length": 8192, "pricing": None},
    {"id": "vendor/m-other", "provider": "vendor", "context_length": 4096,
     "pricing": {"input_per_1m_micro": 1, "output_per_1m_micro": 1}}]}
PAID_BEFORE = {"created_at": "2026-07-14T02:00:00Z", "amount_micro": 5000000, "status": "paid",
               "tx_sig": "4sGjMW1sUnHzSxGspuhpqLDx6wiyjNtZ"}
ledger_lock = threading.Lock()
claimed_micro = 0  # what the claims have paid out so far

B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
# DER head of an Ed25519 SubjectPublicKeyInfo; the 32 key bytes follow it.
ED25519_SPKI = bytes.fromhex("302a300506032b6570032100")


def b58decode(text):
    n = 0
    for c in text:
        n = n * 58 + B58.index(c)
    raw = n.to_bytes((n.bit_length() + 7) // 8, "big") if n else b""
    return b"\0" * (len(text) - len(text.lstrip("1"))) + raw


def proof_verifies(proof):
    """Whether the proof's signature is the wallet's over the earnings message, checked by openssl."""
    try:
        wallet, ts, sig = proof["wallet"], proof["ts"], base64.b64decode(proof["sig"], validate=True)
        key = b58decode(wallet)
    except (KeyError, TypeError, ValueError):
        return False
    if len(key) != 32 or len(sig) != 64 or not isinstance(ts, int) or abs(time.time() * 1000 - ts) > 300000:
        return False
    with tempfile.TemporaryDirectory() as d:
        for name, data in (("key", ED25519_SPKI + key), ("sig", sig),
                           ("msg", f"tavo-node:v1:earnings:{wallet}:{ts}".encode())):
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        run = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey",
                              os.path.join(d, "key"), "-rawin", "-in", os.path.join(d, "msg"),
                              "-sigfile", os.path.join(d, "sig")], capture_output=True)
        return run.returncode == 0


def ledger_for(wallet):
    with ledger_lock:
        paid = claimed_micro
    payouts = ([{"created_at": "2026-07-21T09:30:00Z", "amount_micro": paid, "status": "paid"}] if paid else []) + [PAID_BEFORE]
    owed = 0 if paid else 2500000
    return {"wallet": wallet, "owed_micro": owed, "accrued_micro": 7500000, "reserved_micro": 0,
            "min_payout_micro": 1000000, "payouts_enabled": True, "claimable": owed > 0, "payouts": payouts}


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
            self.answer(200, PAGES_CATALOG if LEDGER_MODE else CATALOG)
        else:
            self.answer(404, {"success": False, "error": "no route " + self.path})

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if LEDGER_MODE:
            return self.ledger_post(body)
        if self.path != "/api/node/v1/earnings":
            return self.answer(404, {"success": False, "error": "no route " + self.path})
        try:
            proof = json.loads(body)
        except ValueError:
            return self.answer(400, {"success": False, "error": "body is not JSON"})
        # Echoing the signer and the fields shows the signed body arrived whole.
        self.answer(200, {"success": True, "data": {"wallet": proof.get("wallet"), "fields": sorted(proof)}})

    def ledger_post(self, body):
        global claimed_micro
        if self.path not in ("/api/node/v1/earnings", "/api/node/v1/earnings/claim"):
            return self.answer(404, {"success": False, "error": "no route " + self.path})
        try:
            proof = json.loads(body)
        except ValueError:
            proof = None
        kind = "claim" if self.path.endswith("/claim") else "earnings"
        if not isinstance(proof, dict) or not proof_verifies(proof):
            print(kind, "refused", body.decode(errors="replace"), flush=True)
            return self.answer(401, {"success": False, "error": "proof signature invalid"})
        print(kind, "verified", proof["wallet"], flush=True)
        if kind == "earnings":
            return self.answer(200, {"success": True, "data": ledger_for(proof["wallet"])})
        with ledger_lock:
            # What is owed is paid once; a second claim finds nothing owed.
            paid = 0 if claimed_micro else 2500000
            claimed_micro += paid
        self.answer(200, {"success": True, "data": {"claimed": paid > 0, "outcome": "paid" if paid else "none",
                                                    "owed_micro": paid}})

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("port", server.server_address[1], flush=True)
server.serve_forever()
