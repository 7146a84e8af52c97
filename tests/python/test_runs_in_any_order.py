"""An analysis answers the same whatever analyses ran before it in the process.

A thread keeps what it worked out for one analysis's rules for the next run
of the same rules. The three compared analyses of `test_same_results` are run
here in several orders, each order twice through, so every analysis follows
one of the same rules, one of other rules, and one changing only the derived
rules; each answer is compared with the kept reference.
"""

import pytest

from test_same_results import REFERENCE, digests, needs_data, runs

ORDERS = [
    ["example", "torvik", "every_derived"],
    ["every_derived", "example", "torvik"],
    ["torvik", "every_derived", "every_derived", "example", "example"],
    ["example", "every_derived", "torvik", "every_derived"],
]


@needs_data
@pytest.mark.parametrize("order", ORDERS, ids=["-".join(order) for order in ORDERS])
def test_every_answer_is_the_reference_whatever_ran_before(order):
    by_name = {run[0]: run[1:] for run in runs()}
    for name in order + order:
        trial, arguments = by_name[name]
        got = digests(trial, arguments)
        assert got == REFERENCE[name], f"{name} in the order {order}"
