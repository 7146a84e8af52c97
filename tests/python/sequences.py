"""Columns that describe themselves only in part, as a user's own class may."""


class SequenceOnly:
    """A sequence naming no element type: a length and items by position."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


class SaysFloat64:
    """A column that says its samples are 64-bit floats and iterates whatever items it holds."""

    def __init__(self, items):
        self.items = items
        self.shape = (len(items),)
        # Its own text, not the interned one every library shares, so that
        # counting references to it counts only this column's.
        self.dtype = "".join(["float", "64"])

    def __iter__(self):
        return iter(self.items)
