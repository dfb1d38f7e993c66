"""The pin of a certificate's key as the operator's command prints it:
openssl x509 -pubkey -noout | openssl pkey -pubin -outform DER | sha256sum."""
import hashlib
import subprocess


def certificate_pin(pem_path):
    pub = subprocess.run(["openssl", "x509", "-in", pem_path, "-pubkey", "-noout"], capture_output=True,
                         check=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=pub, capture_output=True,
                         check=True).stdout
    return hashlib.sha256(der).hexdigest()
