"""The version of the Unicode Character Database that movra's tables and the tests' extract come from.

The one place that names it. tools/gen_unicode_tables.py and tools/extract_ucd.py import it;
CMakeLists.txt and ci/wheel.sh read the assignment below as text, so it stays on one line in
this form. Run as a script, it prints the version.
"""

UNICODE_VERSION = "16.0.0"

if __name__ == "__main__":
    print(UNICODE_VERSION)
