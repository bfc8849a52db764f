"""Certificates for the lab's TLS printers, made with the openssl command
line: leaves issued by the printer lab's CA (which the build makes, see
tests/lab/lab_ca.cmake) or by a throwaway CA that no scanner trusts.

    leaf = labtls.make_leaf(ca_dir, workdir, ["01P00A000000001"])
    context = labtls.server_context(leaf)
    labtls.serve_connections(server, stop, handle)

Each leaf gets a fresh EC P-256 key and a random serial number, so that labs
running side by side never write into the CA's directory.
"""

import os
import secrets
import socket
import ssl
import subprocess

OPENSSL = "openssl"


class Leaf:
    def __init__(self, cert, key, chain):
        self.cert = cert    # the leaf alone
        self.key = key
        self.chain = chain  # the leaf followed by its issuer


def _run(*args):
    subprocess.run([OPENSSL, *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _subject(common_names):
    return "/O=Tessaline Lab Printer" + "".join("/CN=%s" % name for name in common_names)


def make_ca(workdir, name="Throwaway Lab CA"):
    """A self-signed CA of its own in workdir; returns (cert, key)."""
    cert, key = os.path.join(workdir, "own-ca.pem"), os.path.join(workdir, "own-ca.key")
    _run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key,
         "-out", cert, "-days", "30", "-subj", "/O=Tessaline Lab/CN=%s" % name,
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    return cert, key


def make_leaf(ca_dir, workdir, common_names, *, ca_flag=False, foreign_ca=False, dns_names=(), tag="leaf"):
    """A leaf for `common_names` (each one a CN attribute, in order) issued
    by the lab CA in ca_dir, or by a throwaway CA with foreign_ca. With
    ca_flag the leaf says it is a CA itself."""
    if foreign_ca:
        ca_cert, ca_key = make_ca(workdir)
    else:
        ca_cert, ca_key = os.path.join(ca_dir, "ca.pem"), os.path.join(ca_dir, "ca.key")
    key = os.path.join(workdir, tag + ".key")
    csr = os.path.join(workdir, tag + ".csr")
    cert = os.path.join(workdir, tag + ".pem")
    extensions = os.path.join(workdir, tag + ".ext")
    with open(extensions, "w") as f:
        f.write("basicConstraints=critical,CA:%s\n" % ("TRUE" if ca_flag else "FALSE"))
        f.write("keyUsage=critical,digitalSignature%s\n" % (",keyCertSign" if ca_flag else ""))
        if dns_names:
            f.write("subjectAltName=%s\n" % ",".join("DNS:" + name for name in dns_names))
    _run("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key,
         "-out", csr, "-subj", _subject(common_names), "-utf8")
    _run("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-set_serial",
         "0x" + secrets.token_hex(12), "-days", "30", "-extfile", extensions, "-out", cert)
    chain = os.path.join(workdir, tag + "-chain.pem")
    with open(chain, "w") as out:
        for part in (cert, ca_cert):
            with open(part) as f:
                out.write(f.read())
    return Leaf(cert, key, chain)


def server_context(leaf, *, anonymous=False):
    """A TLS server context presenting the leaf (and its issuer); with
    anonymous, one that offers only TLS 1.2 suites without a certificate."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if anonymous:
        context.maximum_version = ssl.TLSVersion.TLSv1_2
        context.set_ciphers("aNULL:@SECLEVEL=0")
        return context
    context.load_cert_chain(leaf.chain, leaf.key)
    return context


def serve_connections(server, stop, handle):
    """Accepts connections on the listening socket until `stop` is set and
    hands each (blocking again) to `handle`; closes the socket at the end."""
    server.settimeout(0.2)
    while not stop.is_set():
        try:
            connection, _ = server.accept()
        except socket.timeout:
            continue
        connection.settimeout(None)
        handle(connection)
    server.close()
