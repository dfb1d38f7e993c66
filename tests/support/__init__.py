"""What the Python tests share (ctest puts tests/ on PYTHONPATH):

    support.standin     the stand-in runtime's driver, and readers of the
                        scripts the program evaluates (guards, replies, events)
    support.program     a Windows program started under the stand-in, closed at the end
    support.runtime     the stand-in's registration in the test prefix (also a command)
    support.wine        standard error without Wine's own notes
    support.httpserver  the test HTTP(S) server on 127.0.0.1 (also a command)
    support.ops         the operator's scripts run as an operator would
"""
