"""What Wine itself prints around a program."""

# Debian's Wine notes a missing 32-bit part on every start; x64 programs do
# not need it.
_NOISE = ("wine32", "multiarch", "dpkg --add-architecture", "apt-get install", "execute ")


def stderr_lines(text):
    """The non-blank lines of a program's standard error without Wine's own notes."""
    return [l for l in text.splitlines() if l.strip() and not any(n in l for n in _NOISE)]
