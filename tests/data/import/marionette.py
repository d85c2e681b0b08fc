# A small client of Firefox's remote protocol (marionette): waits for the browser's port, opens
# a session in the browser's own context, runs one asynchronous script file with the given
# arguments, prints its answer and asks Firefox to quit (which writes every store to disk).
import json
import socket
import sys
import time


class Client:
    def __init__(self, port):
        for _ in range(300):
            try:
                self.socket = socket.create_connection(("127.0.0.1", port))
                break
            except OSError:
                time.sleep(0.1)
        else:
            sys.exit("Firefox's remote port never opened")
        self.buffer = b""
        self.id = 0
        self.receive()

    def receive(self):
        while b":" not in self.buffer:
            self.buffer += self.socket.recv(65536)
        size, rest = self.buffer.split(b":", 1)
        size = int(size)
        while len(rest) < size:
            rest += self.socket.recv(65536)
        self.buffer = rest[size:]
        return json.loads(rest[:size])

    def call(self, name, parameters):
        self.id += 1
        message = json.dumps([0, self.id, name, parameters]).encode()
        self.socket.sendall(str(len(message)).encode() + b":" + message)
        reply = self.receive()
        if reply[2]:
            sys.exit("%s failed: %s" % (name, reply[2]))
        return reply[3]


client = Client(int(sys.argv[1]))
client.call("WebDriver:NewSession", {"capabilities": {}})
client.call("Marionette:SetContext", {"value": "chrome"})
answer = client.call("WebDriver:ExecuteAsyncScript",
                     {"script": open(sys.argv[2]).read(), "args": sys.argv[3:], "scriptTimeout": 60000})
print(answer)
if not str(answer.get("value", "")).startswith("ok"):
    sys.exit(1)
try:
    client.call("Marionette:Quit", {"flags": ["eAttemptQuit"]})
except (OSError, ValueError):
    pass
