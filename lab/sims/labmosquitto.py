"""The printer lab's MQTT brokers: Debian's mosquitto, started in a
printer's namespace with a configuration of its own in the simulator's
working directory. The printer's network listener takes one user and
password (a password_file), on TLS when a certificate and key are given; a
second, anonymous listener on 127.0.0.1 serves the printer itself (its paho
client).

    broker = labmosquitto.start(workdir, address, 8883, "bblp", code, certfile=chain, keyfile=key)
    ...
    client = labmosquitto.printer_client("printer-SN", ["device/SN/request"], on_message)
    ...
    labmosquitto.stop(broker)
"""

import os
import pwd
import socket
import subprocess
import threading
import time

PRINTER_PORT = 1884  # the loopback listener the printer itself uses


def start(workdir, address, port, user, password, *, certfile=None, keyfile=None, printer_port=PRINTER_PORT):
    """Starts mosquitto and returns its process once both listeners accept."""
    passwords = os.path.join(workdir, "passwords")
    subprocess.run(["mosquitto_passwd", "-b", "-c", passwords, user, password], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # mosquitto started as root runs as its own user, which must read these.
    account = pwd.getpwnam("mosquitto")
    os.chmod(workdir, 0o711)
    for path in [passwords] + [p for p in (certfile, keyfile) if p]:
        os.chown(path, account.pw_uid, account.pw_gid)
        os.chmod(path, 0o600)
    lines = ["per_listener_settings true", "persistence false", "log_dest stdout", "log_type error",
             "log_type warning", "listener %d %s" % (port, address), "allow_anonymous false",
             "password_file %s" % passwords]
    if certfile:
        lines += ["certfile %s" % certfile, "keyfile %s" % keyfile]
    lines += ["listener %d 127.0.0.1" % printer_port, "allow_anonymous true", ""]
    config = os.path.join(workdir, "mosquitto.conf")
    with open(config, "w") as f:
        f.write("\n".join(lines))
    broker = subprocess.Popen(["/usr/sbin/mosquitto", "-c", config], stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if broker.poll() is not None:
            raise SystemExit("mosquitto exited with %s" % broker.returncode)
        try:
            with socket.create_connection((address, port), timeout=0.2), \
                    socket.create_connection(("127.0.0.1", printer_port), timeout=0.2):
                return broker
        except OSError:
            time.sleep(0.05)
    broker.kill()
    raise SystemExit("mosquitto did not listen")


def stop(broker):
    """Stops mosquitto (SIGTERM, SIGKILL after 2 s)."""
    if broker is None:
        return
    broker.terminate()
    try:
        broker.wait(2)
    except subprocess.TimeoutExpired:
        broker.kill()


def printer_client(client_id, topics, on_message, printer_port=PRINTER_PORT):
    """The printer itself: a paho client (MQTT 3.1.1) of the loopback
    listener, subscribed to `topics` at QoS 0 with `on_message` as paho's
    message callback; returned once the broker granted the subscription,
    with its network loop running."""
    import paho.mqtt.client as mqtt

    subscribed = threading.Event()
    client = mqtt.Client(client_id=client_id, protocol=mqtt.MQTTv311)

    def on_connect(c, _userdata, _flags, rc):
        if rc == 0:
            c.subscribe([(topic, 0) for topic in topics])

    client.on_connect = on_connect
    client.on_subscribe = lambda *_: subscribed.set()
    client.on_message = on_message
    client.connect("127.0.0.1", printer_port, keepalive=20)
    client.loop_start()
    if not subscribed.wait(10):
        raise SystemExit("the printer could not reach its broker")
    return client
