"""bash completion for backup-monitor-check, as installed by the package: found by bash-completion's
own loader, it completes the options, the values of --send-test, and configuration files.

Each case runs the completion function in a bash of the scratch root, with the words of a command
line as bash hands them over (the last word is the one being completed) and a folder holding
a.yaml, b.yml, notes.txt and sub/.
"""

import os
import unittest

from scratch_root import InstalledPackageTest

COMMANDS = ["--dump-config", "--help", "--nagios", "--next", "--run", "--send-test", "--status"]

# Loads bash-completion as an interactive shell does, lets its loader find the command's
# completion on demand, then completes the words given as arguments and prints what it offers,
# one a line, sorted.
COMPLETE = r"""
. /usr/share/bash-completion/bash_completion
complete -p backup-monitor-check >/dev/null 2>&1 && { echo "loaded before it was asked for"; exit 3; }
__load_completion backup-monitor-check || { echo "no completion found for backup-monitor-check"; exit 3; }
registered=$(complete -p backup-monitor-check)
function=$(printf '%s\n' "$registered" | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || { echo "no completion function in: $registered"; exit 3; }
COMP_WORDS=(backup-monitor-check "$@")
COMP_CWORD=$#
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
"$function" backup-monitor-check "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
[ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort
"""


class CompletionTest(InstalledPackageTest):
    @classmethod
    def prepare(cls):
        folder = cls.root.path("/tmp/configs")
        os.makedirs(os.path.join(folder, "sub"))
        for name in ("a.yaml", "b.yml", "notes.txt"):
            open(os.path.join(folder, name), "w").close()

    def complete(self, *words):
        done = self.root.run("bash", "-c", COMPLETE, "complete", *words, check=False,
                             cwd="/tmp/configs")
        self.assertEqual(done.returncode, 0, done.stdout)
        return done.stdout.split()

    def test_a_dash_offers_the_commands(self):
        self.assertEqual(self.complete("--"), COMMANDS)
        self.assertEqual(self.complete("a.yaml", "--s"), ["--send-test", "--status"])

    def test_the_first_other_word_is_a_configuration_file(self):
        self.assertEqual(self.complete(""), ["a.yaml", "b.yml", "sub"])
        self.assertEqual(self.complete("--run", "a"), ["a.yaml"])

    def test_after_the_configuration_file_the_options_follow(self):
        self.assertEqual(self.complete("a.yaml", ""), COMMANDS)

    def test_send_test_takes_alert_or_status(self):
        self.assertEqual(self.complete("a.yaml", "--send-test", ""), ["alert", "status"])
        self.assertEqual(self.complete("--send-test", "s"), ["status"])

    def test_dry_run_goes_with_run_alone(self):
        self.assertEqual(self.complete("a.yaml", "--run", ""), ["--dry-run"])
        self.assertEqual(self.complete("--run", "a.yaml", "--"), ["--dry-run"])
        self.assertEqual(self.complete("a.yaml", "--run", "--dry-run", ""), [])
        self.assertNotIn("--dry-run", self.complete("a.yaml", "--status", "--"))

    def test_nothing_is_offered_for_a_number(self):
        self.assertEqual(self.complete("a.yaml", "--next", ""), [])
        self.assertEqual(self.complete("a.yaml", "--next", "5", ""), [])


if __name__ == "__main__":
    unittest.main()
