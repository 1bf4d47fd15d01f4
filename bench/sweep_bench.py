"""What the Python benchmarks share: divider_sweep built in the release
preset, and the CPU time of one run of it."""
import os
import resource
import subprocess


def built_sweep():
    """Builds divider_sweep in the release preset; its path."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for step in (["cmake", "--preset", "release"],
                 ["cmake", "--build", "--preset", "release", "--target", "divider_sweep"]):
        subprocess.run(step, cwd=root, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(root, "build", "release", "divider_sweep")


def cpu_seconds(command):
    """User and system time of one run of `command`, its output dropped."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
