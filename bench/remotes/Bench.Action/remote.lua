-- Sets the label to the value the client sent; the update carries it back.
actions.set = function(value)
  layout.label.text = value
end
